#pragma once
// TForm1: the main window. It holds the controls (looked up by name in the
// window the backend built from Form1Description), the serial driver RS, the
// three timers and every event handler. The handlers stay thin: framing,
// reply cutting, the sequences and the number text live in protocol/ and
// card/.
#include <cstdint>
#include <memory>
#include <string>

#include "card/decimal.h"
#include "card/sequences.h"
#include "loop/object.h"
#include "protocol/receiver.h"
#include "serial/SerialPortDriver.h"
#include "ui/controls.h"
#include "ui/host.h"

class TForm1 : public loop::TComponent {
 public:
  using TObject = loop::TObject;

  TForm1(ui::FormHost& host, serial::Platform& platform,
         card::FormatSettings formatSettings = card::FormatSettings::fromEnvironment());
  ~TForm1() override;

  // Port group and status line.
  void SpeedButton1Click(TObject* Sender);
  void SpeedButton2Click(TObject* Sender);
  // Replies.
  void RSReceiveData(TObject* Sender, const void* DataPtr, std::int32_t DataSize);
  void Timer2Timer(TObject* Sender);
  // Operator commands of the "Zaawansowane" page.
  void Button3Click(TObject* Sender);
  void Button4Click(TObject* Sender);
  void Button11Click(TObject* Sender);
  void B5Click(TObject* Sender);
  void Button10Click(TObject* Sender);
  void Button5Click(TObject* Sender);
  void Button8Click(TObject* Sender);
  void Button7Click(TObject* Sender);
  void Button6Click(TObject* Sender);
  void Button14Click(TObject* Sender);
  void Button16Click(TObject* Sender);
  void Button15Click(TObject* Sender);
  // Timed sequences.
  void Button12Click(TObject* Sender);
  void TN1Click(TObject* Sender);
  void Timer3Timer(TObject* Sender);
  void Timer5Timer(TObject* Sender);
  // Price list and top-up.
  void Button13Click(TObject* Sender);
  void Button1Click(TObject* Sender);

  // State of the reply handling and the sequences.
  protocol::ReceiveState Reply;
  card::PollingCycle Polling;
  card::BlockBurst Burst;
  card::FormatSettings FormatSettings;

  ui::FormHost& Host;
  loop::System& System;

  // Controls the handlers use.
  ui::ComboBox& CB1;
  ui::SpeedButton& SpeedButton1;
  ui::SpeedButton& SpeedButton2;
  ui::StatusBar& StatusBar;
  ui::Edit& Edit1;
  ui::Edit& Edit2;
  ui::Edit& Edit3;
  ui::Edit& Edit4;
  ui::Edit& Edit7;
  ui::ComboBox& CB5;
  ui::ComboBox& CB2;
  ui::RadioButton& RB4;
  ui::RadioButton& RB5;
  ui::Memo& Memo1;
  ui::Memo& Memo2;
  ui::Notebook& TN1;
  ui::Label& Label2;
  ui::MaskEdit& MaskEdit1;
  ui::MaskEdit& MaskEdit3;
  ui::MaskEdit& MaskEdit2;
  ui::MaskEdit& MaskEdit4;
  ui::MaskEdit& MaskEdit5;
  ui::MaskEdit& MaskEdit6;
  ui::MaskEdit& MaskEdit7;
  ui::MaskEdit& MaskEdit8;
  ui::MaskEdit& MaskEdit9;
  ui::MaskEdit& MaskEdit10;

  // Components owned by the window.
  serial::TSerialPortDriver* RS;
  std::unique_ptr<loop::Timer> Timer2;
  std::unique_ptr<loop::Timer> Timer3;
  std::unique_ptr<loop::Timer> Timer5;

 private:
  void send(const std::string& frame);
  void restartDisplayTimeout();
};

inline constexpr const char* kStatusConnecting = "Połączony   -----<>-----  XXX";
inline constexpr const char* kStatusConnectedPrefix = "Połączony   -----<>-----  ";
inline constexpr const char* kStatusPortError = "Rozłączony ---<      >---- błąd portu COM!";
inline constexpr const char* kStatusDisconnected = "Rozłączony ---<      >----";
inline constexpr const char* kConnectFailedMessage = "błąd połączenia";
