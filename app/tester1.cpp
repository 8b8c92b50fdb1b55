/*
 * Connects the main window's controls, the serial driver RS and three timers to handlers that turn
 * clicks into protocol frames and replies into control updates. The constructor looks every
 * control up by name in the host, sets up RS, and sends its receive callback through
 * loop::dispatch. It then creates the timers and binds the clicks. Incoming bytes are cut into
 * replies against the shared Reply state, and Reply.LastReplyCode also steers the polling frames
 * that Timer5 sends. Timer2 clears the card display one interval after the latest UID or type
 * reply, Timer3 steps Burst, and Timer5 steps Polling. Teardown releases the timers first;
 * destroyComponents then closes RS's port.
 */
#include "app/tester1.h"

#include <array>

#include "card/price_list.h"
#include "loop/error.h"
#include "protocol/codec.h"
#include "protocol/frames.h"

using loop::TObject;

// RS is created with this form as its owner, so the destructor's destroyComponents is what
// releases it and closes its port.
TForm1::TForm1(ui::FormHost& host, serial::Platform& platform, card::FormatSettings formatSettings)
    : loop::TComponent(nullptr),
      FormatSettings(formatSettings),
      Host(host),
      System(host.system()),
      CB1(host.get<ui::ComboBox>("CB1")),
      SpeedButton1(host.get<ui::SpeedButton>("SpeedButton1")),
      SpeedButton2(host.get<ui::SpeedButton>("SpeedButton2")),
      StatusBar(host.get<ui::StatusBar>("StatusBar")),
      Edit1(host.get<ui::Edit>("Edit1")),
      Edit2(host.get<ui::Edit>("Edit2")),
      Edit3(host.get<ui::Edit>("Edit3")),
      Edit4(host.get<ui::Edit>("Edit4")),
      Edit7(host.get<ui::Edit>("Edit7")),
      CB5(host.get<ui::ComboBox>("CB5")),
      CB2(host.get<ui::ComboBox>("CB2")),
      RB4(host.get<ui::RadioButton>("RB4")),
      RB5(host.get<ui::RadioButton>("RB5")),
      Memo1(host.get<ui::Memo>("Memo1")),
      Memo2(host.get<ui::Memo>("Memo2")),
      TN1(host.get<ui::Notebook>("TN1")),
      Label2(host.get<ui::Label>("Label2")),
      MaskEdit1(host.get<ui::MaskEdit>("MaskEdit1")),
      MaskEdit3(host.get<ui::MaskEdit>("MaskEdit3")),
      MaskEdit2(host.get<ui::MaskEdit>("MaskEdit2")),
      MaskEdit4(host.get<ui::MaskEdit>("MaskEdit4")),
      MaskEdit5(host.get<ui::MaskEdit>("MaskEdit5")),
      MaskEdit6(host.get<ui::MaskEdit>("MaskEdit6")),
      MaskEdit7(host.get<ui::MaskEdit>("MaskEdit7")),
      MaskEdit8(host.get<ui::MaskEdit>("MaskEdit8")),
      MaskEdit9(host.get<ui::MaskEdit>("MaskEdit9")),
      MaskEdit10(host.get<ui::MaskEdit>("MaskEdit10")),
      RS(new serial::TSerialPortDriver(this, platform, host.system())) {
  // These driver settings are fixed here, before any Connect; SpeedButton1Click only changes the
  // port number.
  RS->setComPortPollingDelay(10);
  RS->setEnableDTROnOpen(false);
  RS->setOutputTimeout(8000);
  // The lambda captures the callback's arguments by reference, so they stay valid only while this
  // callback is running. Reply and the controls are updated through System's dispatch rather than
  // directly from the driver.
  RS->setOnReceiveData([this](TObject* Sender, const void* DataPtr, std::int32_t DataSize) {
    loop::dispatch(System, [&] { RSReceiveData(Sender, DataPtr, DataSize); });
  });

  // Timer2 starts disabled. Only restartDisplayTimeout turns it on, and Timer2Timer turns it off
  // again after a single tick.
  Timer2 = System.createTimer();
  Timer2->setInterval(1000);
  Timer2->setEnabled(false);
  Timer2->OnTimer = [this](TObject* s) { Timer2Timer(s); };
  // Timer3 is enabled at the end of the constructor, so the Burst sequence runs by itself once the
  // loop starts, not only after Button12. A tick that reports stop disables the timer.
  Timer3 = System.createTimer();
  Timer3->setInterval(150);
  Timer3->OnTimer = [this](TObject* s) { Timer3Timer(s); };
  Timer5 = System.createTimer();
  Timer5->setInterval(100);
  Timer5->OnTimer = [this](TObject* s) { Timer5Timer(s); };

  // Buttons that are reached only through their click need no member, so each one is looked up by
  // name once and its OnClick is bound to a member-function pointer.
  auto bind = [this](const char* name, void (TForm1::*handler)(TObject*)) {
    Host.get<ui::Button>(name).OnClick = [this, handler](TObject* s) { (this->*handler)(s); };
  };
  SpeedButton1.OnClick = [this](TObject* s) { SpeedButton1Click(s); };
  SpeedButton2.OnClick = [this](TObject* s) { SpeedButton2Click(s); };
  bind("Button3", &TForm1::Button3Click);
  bind("Button4", &TForm1::Button4Click);
  bind("Button11", &TForm1::Button11Click);
  bind("B5", &TForm1::B5Click);
  bind("Button10", &TForm1::Button10Click);
  bind("Button5", &TForm1::Button5Click);
  bind("Button8", &TForm1::Button8Click);
  bind("Button7", &TForm1::Button7Click);
  bind("Button6", &TForm1::Button6Click);
  bind("Button14", &TForm1::Button14Click);
  bind("Button16", &TForm1::Button16Click);
  bind("Button12", &TForm1::Button12Click);
  bind("Button13", &TForm1::Button13Click);
  bind("Button1", &TForm1::Button1Click);
  bind("Button15", &TForm1::Button15Click);
  TN1.OnClick = [this](TObject* s) { TN1Click(s); };

  // A locale change replaces FormatSettings with the environment's settings, even if the
  // constructor was given others. The price block and the top-up text use whatever settings are
  // current at click time.
  System.onLocaleChange = [this] { FormatSettings = card::FormatSettings::fromEnvironment(); };

  // The timers start ticking once the message loop runs.
  Timer3->setEnabled(true);
  Timer5->setEnabled(true);
}

TForm1::~TForm1() {
  // Cleared first so that System cannot call back into a form that is being destroyed.
  System.onLocaleChange = nullptr;
  Timer5.reset();
  Timer3.reset();
  Timer2.reset();
  destroyComponents();  // RS closes its port
}

void TForm1::send(const std::string& frame) {
  // No connection check is made here; every frame goes straight to RS.
  RS->SendString(frame);
}

// ---- port group -------------------------------------------------------------

void TForm1::SpeedButton1Click(TObject*) {
  static constexpr std::array<serial::TComPortNumber, 9> kPorts = {
      serial::TComPortNumber::pnCOM1, serial::TComPortNumber::pnCOM2,
      serial::TComPortNumber::pnCOM3, serial::TComPortNumber::pnCOM4,
      serial::TComPortNumber::pnCOM5, serial::TComPortNumber::pnCOM6,
      serial::TComPortNumber::pnCOM7, serial::TComPortNumber::pnCOM8,
      serial::TComPortNumber::pnCOM9};
  // The combo text is compared with the device name of each of the nine port numbers. Text that
  // matches none of them leaves RS's current port unchanged.
  const std::string port = CB1.text();
  for (serial::TComPortNumber p : kPorts) {
    if (port == serial::deviceName(p)) RS->setComPort(p);
  }
  // On success, the status line keeps this text until a reply carries an identification, which
  // then replaces it.
  StatusBar.setText(kStatusConnecting);
  if (RS->Connect()) {
    send(protocol::autoModeFrame(false));
  } else {
    loop::MessageBoxRequest box;
    box.text = kConnectFailedMessage;
    box.title = System.applicationTitle();
    box.icon = loop::MsgIcon::None;
    box.centredOnScreen = true;
    System.messageBox(box);
    // SpeedButton2 shares group 1 with SpeedButton1 in the layout, so pressing it down shows the
    // disconnected state again.
    SpeedButton2.setDown(true);
    StatusBar.setText(kStatusPortError);
  }
}

void TForm1::SpeedButton2Click(TObject*) {
  RS->Disconnect();
  StatusBar.setText(kStatusDisconnected);
}

// ---- replies ------------------------------------------------------------------

void TForm1::restartDisplayTimeout() {
  // Disabling and then enabling restarts the interval, so NO TAG appears one full interval after
  // the latest UID or type reply, not after the first one.
  Timer2->setEnabled(false);
  Timer2->setEnabled(true);
}

void TForm1::RSReceiveData(TObject*, const void* DataPtr, std::int32_t DataSize) {
  using protocol::toDisplay;
  // protocol::receive adds the bytes to Reply and returns zero or more effect sets, one per
  // complete reply. Each set always adds its logLine to Memo1.
  for (const protocol::ReplyEffects& fx :
       protocol::receive(Reply, static_cast<const std::uint8_t*>(DataPtr), DataSize)) {
    if (fx.statusText) Edit3.setText(toDisplay(*fx.statusText));
    if (fx.identification) {
      StatusBar.setText(kStatusConnectedPrefix + toDisplay(*fx.identification));
    }
    if (fx.uid) {
      Edit2.setText("0x " + toDisplay(*fx.uid));
      Edit2.setColor(ui::Color::clRed);
      restartDisplayTimeout();
    }
    if (fx.cardType) {
      Edit1.setText(toDisplay(*fx.cardType));
      Edit1.setColor(ui::Color::clRed);
      restartDisplayTimeout();
    }
    if (fx.blockLine) Memo2.addLine(toDisplay(*fx.blockLine));
    Memo1.addLine(toDisplay(fx.logLine));
  }
}

void TForm1::Timer2Timer(TObject*) {
  // Edit2 keeps its last UID text and only loses the red colour; Edit1 goes back to NO TAG.
  Edit1.setColor(ui::Color::clMenu);
  Edit1.setText("NO TAG");
  Edit2.setColor(ui::Color::clMenu);
  Timer2->setEnabled(false);
}

// ---- operator commands --------------------------------------------------------

void TForm1::Button3Click(TObject*) {
  send(protocol::cardTypeFrame());
}
void TForm1::Button4Click(TObject*) {
  send(protocol::uidFrame());
}
void TForm1::Button11Click(TObject*) {
  send(protocol::unlockFrame());
}
void TForm1::B5Click(TObject*) {
  const std::string keyType = protocol::keyTypeOf(RB4.checked(), RB5.checked());
  send(protocol::authFrame(protocol::toWire(CB5.text()), keyType));
}
void TForm1::Button10Click(TObject*) {
  send(protocol::readBlockFrame(protocol::toWire(CB5.text())));
}
void TForm1::Button5Click(TObject*) {
  send(protocol::writeBlockFrame(protocol::toWire(CB5.text()), protocol::toWire(Edit7.text())));
}
void TForm1::Button8Click(TObject*) {
  send(protocol::autoModeFrame(false));
}
void TForm1::Button7Click(TObject*) {
  send(protocol::autoModeFrame(true));
}
void TForm1::Button6Click(TObject*) {
  send(protocol::loadKeyFrame(protocol::toWire(CB2.text())));
}
void TForm1::Button14Click(TObject*) {
  send(protocol::serialFrame());
}
void TForm1::Button16Click(TObject*) {
  send(protocol::statusFrame());
}

void TForm1::Button15Click(TObject*) {
  Memo1.clear();
  Memo2.clear();
}

// ---- timed sequences ----------------------------------------------------------

void TForm1::Button12Click(TObject*) {
  Timer3->setEnabled(true);
}

void TForm1::TN1Click(TObject*) {
  // Index 0 starts Polling from a fresh cycle and runs Timer5, and index 1 stops it. Any other
  // index leaves Timer5 as it is.
  switch (TN1.pageIndex()) {
    case 0:
      Polling.reset();
      Timer5->setEnabled(true);
      break;
    case 1:
      Timer5->setEnabled(false);
      break;
    default:
      break;
  }
}

void TForm1::Timer3Timer(TObject*) {
  const card::BlockBurst::Tick t = Burst.tick();
  if (!t.frame.empty()) send(t.frame);
  if (t.stop) Timer3->setEnabled(false);
}

void TForm1::Timer5Timer(TObject*) {
  // Polling picks its next frame from the last reply code; an empty frame means there is nothing
  // to send on this tick.
  const std::string frame = Polling.tick(Reply.LastReplyCode);
  if (!frame.empty()) send(frame);
}

// ---- price list and top-up ----------------------------------------------------

void TForm1::Button13Click(TObject*) {
  // Polling is paused so that its frames do not mix with the five-frame write below.
  Timer5->setEnabled(false);
  // The order is A4 black-and-white, A4 colour, A4 duplex black-and-white, A4 duplex colour, then
  // the same four for A3. This differs from the field rows on the page, and it is the order
  // encodePriceBlock receives.
  const std::array<std::string, 8> prices = {MaskEdit7.text(),  MaskEdit9.text(), MaskEdit8.text(),
                                             MaskEdit10.text(), MaskEdit2.text(), MaskEdit5.text(),
                                             MaskEdit4.text(),  MaskEdit6.text()};
  const std::string block = card::encodePriceBlock(prices, FormatSettings);
  Edit4.setText(block);
  // The block and key type are fixed strings here, unlike B5Click and Button5Click, which take
  // them from CB5 and the radio buttons.
  const std::array<std::string, 5> frames = {
      protocol::cardTypeFrame(), protocol::uidFrame(), protocol::unlockFrame(),
      protocol::authFrame("09", "02"), protocol::writeBlockFrame("09", block)};
  for (const std::string& frame : frames) {
    send(frame);
    // The sleep holds this handler between frames, and Timer5 is re-enabled only after the last
    // frame has been sent.
    System.sleep(150);
  }
  Timer5->setEnabled(true);
}

void TForm1::Button1Click(TObject*) {
  // Only Label2's caption is computed, from the stored amount (MaskEdit3) and the top-up amount
  // (MaskEdit1); nothing is sent to the card.
  Label2.setCaption(card::topUpText(MaskEdit3.text(), MaskEdit1.text(), FormatSettings));
}
