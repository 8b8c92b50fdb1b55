#include "serial/SerialPortDriver.h"

#include <algorithm>
#include <array>

namespace serial {

std::uint32_t baudOf(TComPortBaudRate rate) {
  static constexpr std::array<std::uint32_t, 13> kBaud = {
      110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};
  return kBaud.at(static_cast<std::size_t>(rate));
}

std::string deviceName(TComPortNumber port) {
  return std::string("COM") + static_cast<char>('1' + static_cast<int>(port));
}

TSerialPortDriver::TSerialPortDriver(loop::TComponent* owner, Platform& platform,
                                     loop::System& system)
    : loop::TComponent(owner), platform_(platform) {
  FReadBuffer.resize(FComPortInBufSize);
  FTickReceiver = system.createTimer();
  FTickReceiver->setEnabled(false);
  FTickReceiver->OnTimer = [this](loop::TObject*) { PollTick(); };
}

TSerialPortDriver::~TSerialPortDriver() {
  Disconnect();
  FTickReceiver.reset();
}

void TSerialPortDriver::setComPort(TComPortNumber v) {
  if (Connected()) return;
  FComPort = v;
}

// Line-setting writes are re-applied while open, even with the same value:
// that rewrites the settings and purges both queues, as the operator expects
// of "apply".
void TSerialPortDriver::setComPortSpeed(TComPortBaudRate v) {
  FComPortSpeed = v;
  ApplySettings();
}
void TSerialPortDriver::setComPortDataBits(TComPortDataBits v) {
  FComPortDataBits = v;
  ApplySettings();
}
void TSerialPortDriver::setComPortStopBits(TComPortStopBits v) {
  FComPortStopBits = v;
  ApplySettings();
}
void TSerialPortDriver::setComPortParity(TComPortParity v) {
  FComPortParity = v;
  ApplySettings();
}
void TSerialPortDriver::setComPortHwHandshaking(TComPortHwHandshaking v) {
  FComPortHwHandshaking = v;
  ApplySettings();
}
void TSerialPortDriver::setComPortSwHandshaking(TComPortSwHandshaking v) {
  FComPortSwHandshaking = v;
  ApplySettings();
}

void TSerialPortDriver::setComPortInBufSize(std::uint16_t v) {
  if (Connected()) return;
  FReadBuffer.clear();
  FReadBuffer.shrink_to_fit();
  FComPortInBufSize = v;
  FReadBuffer.resize(v);
}

// Accepted at any time: it only feeds SetupComm at the next ApplySettings and
// OutputFreeSpace at its next call.
void TSerialPortDriver::setComPortOutBufSize(std::uint16_t v) {
  FComPortOutBufSize = v;
}

void TSerialPortDriver::setComPortPollingDelay(std::uint16_t v) {
  if (v == FComPortPollingDelay) return;
  if (Connected()) stopTick();
  FComPortPollingDelay = v;
  if (Connected()) startTick();
}

void TSerialPortDriver::setEnableDTROnOpen(bool v) {
  FEnableDTROnOpen = v;
}

void TSerialPortDriver::setOutputTimeout(std::uint16_t v) {
  FOutputTimeout = v;
}

void TSerialPortDriver::setOnReceiveData(TComPortReceiveDataEvent handler) {
  FOnReceiveData = std::move(handler);
}

bool TSerialPortDriver::Connected() const {
  return FPortHandle > 0;
}

bool TSerialPortDriver::Connect() {
  if (Connected()) return true;
  FPortHandle = platform_.CreateFile(deviceName(FComPort));
  if (!Connected()) return false;
  ApplySettings();
  CommTimeouts t;
  t.ReadIntervalTimeout = 1;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = 1;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = 0;
  platform_.SetCommTimeouts(FPortHandle, t);
  startTick();
  return true;
}

void TSerialPortDriver::Disconnect() {
  if (!Connected()) return;
  stopTick();
  platform_.CloseHandle(FPortHandle);
  FPortHandle = 0;
}

void TSerialPortDriver::ApplySettings() {
  if (!Connected()) return;
  Dcb dcb;
  dcb.DCBlength = sizeof(Dcb);
  dcb.BaudRate = baudOf(FComPortSpeed);
  std::uint32_t flags = fBinary;
  flags |= (FEnableDTROnOpen ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE) << fDtrControlShift;
  const bool rtscts = FComPortHwHandshaking == TComPortHwHandshaking::hhRTSCTS;
  if (rtscts) flags |= fOutxCtsFlow;
  flags |= (rtscts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE) << fRtsControlShift;
  if (FComPortSwHandshaking == TComPortSwHandshaking::shXONXOFF) flags |= fOutX | fInX;
  dcb.flags = flags;
  dcb.XonLim = static_cast<std::uint16_t>(FComPortInBufSize / 4);
  dcb.XoffLim = 1;
  dcb.ByteSize = static_cast<std::uint8_t>(5 + static_cast<int>(FComPortDataBits));
  dcb.Parity = static_cast<std::uint8_t>(FComPortParity);
  dcb.StopBits = static_cast<std::uint8_t>(FComPortStopBits);
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  platform_.SetCommState(FPortHandle, dcb);
  PurgeQueues(true, true);
  platform_.SetupComm(FPortHandle, FComPortInBufSize, FComPortOutBufSize);
}

void TSerialPortDriver::PurgeQueues(bool ClearInput, bool ClearOutput) {
  if (!Connected()) return;
  std::uint32_t flags = 0;
  if (ClearInput) flags |= PURGE_RXABORT | PURGE_RXCLEAR;
  if (ClearOutput) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
  platform_.PurgeComm(FPortHandle, flags);
}

bool TSerialPortDriver::queuedOutput(std::uint32_t& queued) {
  std::uint32_t errors = 0;
  ComStat stat;
  const bool ok = platform_.ClearCommError(FPortHandle, errors, stat);
  queued = stat.cbOutQue;
  return ok;
}

std::uint16_t TSerialPortDriver::OutputFreeSpace() {
  if (!Connected()) return 65535;
  std::uint32_t queued = 0;
  // A queue we cannot query counts as full.
  if (!queuedOutput(queued)) return 0;
  return static_cast<std::uint16_t>(FComPortOutBufSize - queued);
}

// The send waits only on a queue that is merely full or still draining, and
// sleeps meanwhile. A port that fails (the adapter unplugged, the far end of
// a pseudo-terminal gone) ends it at once: waiting out OutputTimeout on every
// frame would hold the window thread for seconds per polling tick.
std::int32_t TSerialPortDriver::SendData(const void* DataPtr, std::int32_t DataSize) {
  if (!Connected()) return 0;
  std::uint32_t lastProgress = platform_.GetTickCount();
  if (DataSize <= 0) return 0;
  const auto* pos = static_cast<const std::uint8_t*>(DataPtr);
  std::int32_t remaining = DataSize;
  std::int32_t sent = 0;

  // Milliseconds to wait before OutputTimeout has passed since the last
  // progress; 0 once it has.
  const auto waitLeft = [&]() -> std::uint32_t {
    const std::uint32_t elapsed = platform_.GetTickCount() - lastProgress;
    return elapsed > FOutputTimeout ? 0 : FOutputTimeout - elapsed + 1;
  };

  while (remaining > 0) {
    std::uint32_t queued = 0;
    if (!queuedOutput(queued)) return -sent;
    if (static_cast<std::uint16_t>(FComPortOutBufSize - queued) != 0) {
      std::uint32_t written = 0;
      if (!platform_.WriteFile(FPortHandle, pos, static_cast<std::uint32_t>(remaining), written)) {
        return -sent;
      }
      if (written > 0) {
        const auto count = static_cast<std::int32_t>(written);
        sent += count;
        remaining -= count;
        pos += count;
        lastProgress = platform_.GetTickCount();
        continue;
      }
    }
    const std::uint32_t wait = waitLeft();
    if (wait == 0 || !platform_.WaitOutputRoom(FPortHandle, wait)) return -sent;
  }

  // The bytes are written when they have gone out on the line, about 1 ms a
  // character at 9600 baud, not when the queue took them: a pause after the
  // send must start once the frame has left. Bytes leaving count as progress.
  std::uint32_t lastQueued = 0;
  for (bool first = true;; first = false) {
    std::uint32_t queued = 0;
    if (!queuedOutput(queued)) return -sent;
    if (queued == 0) return sent;
    if (!first && queued < lastQueued) lastProgress = platform_.GetTickCount();
    lastQueued = queued;
    const std::uint32_t wait = waitLeft();
    if (wait == 0 || !platform_.WaitOutputDrain(FPortHandle, wait)) return -sent;
  }
}

bool TSerialPortDriver::SendString(const std::string& Input) {
  const auto length = static_cast<std::int32_t>(Input.size());
  return SendData(Input.data(), length) == length;
}

void TSerialPortDriver::PollTick() {
  if (!Connected()) return;
  std::uint32_t read = 0;
  const bool ok = platform_.ReadFile(FPortHandle, FReadBuffer.data(), FComPortInBufSize, read);
  if (ok && read > 0 && FOnReceiveData) {
    FOnReceiveData(this, FReadBuffer.data(), static_cast<std::int32_t>(read));
  }
}

// The window system's timers tick at most every 10 ms; a shorter period,
// 0 included, is raised to that rather than leaving the port unread.
constexpr std::uint16_t kShortestTickMs = 10;

void TSerialPortDriver::startTick() {
  FTickReceiver->setInterval(std::max(FComPortPollingDelay, kShortestTickMs));
  FTickReceiver->setEnabled(true);
}

void TSerialPortDriver::stopTick() {
  FTickReceiver->setEnabled(false);
}

}  // namespace serial
