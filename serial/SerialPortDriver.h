/*
 * Declares the serial port component, its line-setting enumerations and two helpers that map them
 * to platform values. Settings are plain fields that ApplySettings reads, and it acts only while a
 * handle is open. Connect opens the device named by ComPort, applies the settings and starts the
 * read tick. Disconnect stops the tick before closing. Received bytes reach OnReceiveData only
 * from PollTick, through one read buffer sized by ComPortInBufSize.
 */
#pragma once
// TSerialPortDriver: the program's only access to the serial line. Opens one
// of COM1…COM9 exclusively, writes the line settings held in its properties,
// sends with a bounded wait for queue room, and polls for received bytes on a
// window-thread tick, handing every non-empty chunk to OnReceiveData.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "loop/object.h"
#include "loop/system.h"
#include "serial/platform.h"

namespace serial {

// The order matters: deviceName adds the ordinal to '1', so pnCOM1 gives "COM1" and pnCOM9 gives
// "COM9".
enum class TComPortNumber : std::uint8_t {
  pnCOM1,
  pnCOM2,
  pnCOM3,
  pnCOM4,
  pnCOM5,
  pnCOM6,
  pnCOM7,
  pnCOM8,
  pnCOM9
};
// The order must match the rate table in baudOf, which indexes it by ordinal: br9600 is index 6
// and gives 9600.
enum class TComPortBaudRate : std::uint8_t {
  br110,
  br300,
  br600,
  br1200,
  br2400,
  br4800,
  br9600,
  br14400,
  br19200,
  br38400,
  br56000,
  br57600,
  br115200
};
// ApplySettings sends ByteSize as 5 plus the ordinal, so db8BITS gives 8.
enum class TComPortDataBits : std::uint8_t { db5BITS, db6BITS, db7BITS, db8BITS };
// This ordinal and the parity ordinal are written to the Dcb unchanged (sb1BITS as 0, ptEVEN as
// 2), so reordering either enum changes what is sent.
enum class TComPortStopBits : std::uint8_t { sb1BITS, sb1HALFBITS, sb2BITS };
enum class TComPortParity : std::uint8_t { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };
enum class TComPortHwHandshaking : std::uint8_t { hhNONE, hhRTSCTS };
enum class TComPortSwHandshaking : std::uint8_t { shNONE, shXONXOFF };

// The table is read with at(), so an ordinal past its 13 entries throws std::out_of_range.
std::uint32_t baudOf(TComPortBaudRate rate);
std::string deviceName(TComPortNumber port);  // "COM1" … "COM9"

using TComPortReceiveDataEvent =
    std::function<void(loop::TObject* Sender, const void* DataPtr, std::int32_t DataSize)>;

class TSerialPortDriver : public loop::TComponent {
 public:
  TSerialPortDriver(loop::TComponent* owner, Platform& platform, loop::System& system);
  ~TSerialPortDriver() override;

  // Properties, in published order.
  TComPortNumber ComPort() const { return FComPort; }
  void setComPort(TComPortNumber v);
  TComPortBaudRate ComPortSpeed() const { return FComPortSpeed; }
  void setComPortSpeed(TComPortBaudRate v);
  TComPortDataBits ComPortDataBits() const { return FComPortDataBits; }
  void setComPortDataBits(TComPortDataBits v);
  TComPortStopBits ComPortStopBits() const { return FComPortStopBits; }
  void setComPortStopBits(TComPortStopBits v);
  TComPortParity ComPortParity() const { return FComPortParity; }
  void setComPortParity(TComPortParity v);
  TComPortHwHandshaking ComPortHwHandshaking() const { return FComPortHwHandshaking; }
  void setComPortHwHandshaking(TComPortHwHandshaking v);
  TComPortSwHandshaking ComPortSwHandshaking() const { return FComPortSwHandshaking; }
  void setComPortSwHandshaking(TComPortSwHandshaking v);
  std::uint16_t ComPortInBufSize() const { return FComPortInBufSize; }
  void setComPortInBufSize(std::uint16_t v);
  std::uint16_t ComPortOutBufSize() const { return FComPortOutBufSize; }
  void setComPortOutBufSize(std::uint16_t v);
  std::uint16_t ComPortPollingDelay() const { return FComPortPollingDelay; }
  void setComPortPollingDelay(std::uint16_t v);
  bool EnableDTROnOpen() const { return FEnableDTROnOpen; }
  void setEnableDTROnOpen(bool v);
  std::uint16_t OutputTimeout() const { return FOutputTimeout; }
  void setOutputTimeout(std::uint16_t v);
  const TComPortReceiveDataEvent& OnReceiveData() const { return FOnReceiveData; }
  void setOnReceiveData(TComPortReceiveDataEvent handler);

  // Operations.
  bool Connect();
  void Disconnect();
  bool Connected() const;
  // Returns the count sent, or its negative when the port fails or OutputTimeout passes without
  // progress. It returns 0 when closed or when DataSize is not positive, so a failure before the
  // first byte also yields 0.
  std::int32_t SendData(const void* DataPtr, std::int32_t DataSize);
  // True only if every byte went out. An empty string gives true, since SendData then returns 0.
  bool SendString(const std::string& Input);
  // Returns 65535 when closed and 0 when the queue cannot be queried. Otherwise it returns the
  // configured output size minus the bytes queued.
  std::uint16_t OutputFreeSpace();
  void PurgeQueues(bool ClearInput, bool ClearOutput);
  void ApplySettings();

  // For tests and diagnostics.
  Handle PortHandle() const { return FPortHandle; }
  const loop::Timer& TickReceiver() const { return *FTickReceiver; }
  std::size_t ReadBufferSize() const { return FReadBuffer.size(); }

 private:
  void PollTick();
  // cbOutQue; false when the port failed.
  bool queuedOutput(std::uint32_t& queued);
  void startTick();
  void stopTick();

  Platform& platform_;
  // Zero means closed, and Connected requires a value above zero.
  Handle FPortHandle = 0;
  TComPortNumber FComPort = TComPortNumber::pnCOM2;
  TComPortBaudRate FComPortSpeed = TComPortBaudRate::br9600;
  TComPortDataBits FComPortDataBits = TComPortDataBits::db8BITS;
  TComPortStopBits FComPortStopBits = TComPortStopBits::sb1BITS;
  TComPortParity FComPortParity = TComPortParity::ptNONE;
  TComPortHwHandshaking FComPortHwHandshaking = TComPortHwHandshaking::hhNONE;
  TComPortSwHandshaking FComPortSwHandshaking = TComPortSwHandshaking::shNONE;
  // Also the read length for each PollTick and the source of XonLim, a quarter of it: 512 by
  // default.
  std::uint16_t FComPortInBufSize = 2048;
  std::uint16_t FComPortOutBufSize = 2048;
  TComPortReceiveDataEvent FOnReceiveData;
  // Milliseconds between reads; startTick raises anything under 10 to 10.
  std::uint16_t FComPortPollingDelay = 50;
  bool FEnableDTROnOpen = true;
  // Milliseconds SendData waits without progress before it gives up.
  std::uint16_t FOutputTimeout = 4000;
  // The tick: the window system's timer stands in for the hidden window's
  // WM_TIMER (id 1).
  std::unique_ptr<loop::Timer> FTickReceiver;
  // Sized to ComPortInBufSize and resized only while closed, since setComPortInBufSize ignores an
  // open port.
  std::vector<std::uint8_t> FReadBuffer;
};

}  // namespace serial
