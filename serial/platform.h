#pragma once
// The serial operations the driver needs, with the values it passes, in the
// shape of the classic COM API so the driver reads the same on every
// platform. Implementations: PosixPlatform (termios/ioctl/poll) and
// MemoryLine (recording, in virtual time, for headless tests).
#include <cstdint>
#include <memory>
#include <string>

namespace serial {

using Handle = std::intptr_t;
// The port counts as open only while the handle is greater than zero.
inline constexpr Handle INVALID_HANDLE_VALUE = -1;

// DCB flag bits.
inline constexpr std::uint32_t fBinary = 0x0001;
inline constexpr std::uint32_t fParity = 0x0002;
inline constexpr std::uint32_t fOutxCtsFlow = 0x0004;
inline constexpr std::uint32_t fOutxDsrFlow = 0x0008;
inline constexpr std::uint32_t fDtrControlShift = 4;  // 2 bits
inline constexpr std::uint32_t fDtrControlMask = 0x0030;
inline constexpr std::uint32_t fDsrSensitivity = 0x0040;
inline constexpr std::uint32_t fTXContinueOnXoff = 0x0080;
inline constexpr std::uint32_t fOutX = 0x0100;
inline constexpr std::uint32_t fInX = 0x0200;
inline constexpr std::uint32_t fErrorChar = 0x0400;
inline constexpr std::uint32_t fNull = 0x0800;
inline constexpr std::uint32_t fRtsControlShift = 12;  // 2 bits
inline constexpr std::uint32_t fRtsControlMask = 0x3000;
inline constexpr std::uint32_t fAbortOnError = 0x4000;

inline constexpr std::uint32_t DTR_CONTROL_DISABLE = 0;
inline constexpr std::uint32_t DTR_CONTROL_ENABLE = 1;
inline constexpr std::uint32_t RTS_CONTROL_DISABLE = 0;
inline constexpr std::uint32_t RTS_CONTROL_ENABLE = 1;
inline constexpr std::uint32_t RTS_CONTROL_HANDSHAKE = 2;

inline constexpr std::uint8_t NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3,
                              SPACEPARITY = 4;
inline constexpr std::uint8_t ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

struct Dcb {
  std::uint32_t DCBlength = 0;
  std::uint32_t BaudRate = 0;
  std::uint32_t flags = 0;  // the bit fields above
  std::uint16_t wReserved = 0;
  std::uint16_t XonLim = 0;
  std::uint16_t XoffLim = 0;
  std::uint8_t ByteSize = 0;
  std::uint8_t Parity = 0;
  std::uint8_t StopBits = 0;
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  std::uint16_t wReserved1 = 0;

  std::uint32_t dtrControl() const { return (flags & fDtrControlMask) >> fDtrControlShift; }
  std::uint32_t rtsControl() const { return (flags & fRtsControlMask) >> fRtsControlShift; }
  friend bool operator==(const Dcb&, const Dcb&) = default;
};

struct CommTimeouts {
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;
  friend bool operator==(const CommTimeouts&, const CommTimeouts&) = default;
};

struct ComStat {
  std::uint32_t cbInQue = 0;
  std::uint32_t cbOutQue = 0;
};

inline constexpr std::uint32_t PURGE_TXABORT = 0x0001;
inline constexpr std::uint32_t PURGE_RXABORT = 0x0002;
inline constexpr std::uint32_t PURGE_TXCLEAR = 0x0004;
inline constexpr std::uint32_t PURGE_RXCLEAR = 0x0008;

class Platform {
 public:
  virtual ~Platform() = default;

  // Opens "COM1" … "COM9" for exclusive use; INVALID_HANDLE_VALUE on failure.
  virtual Handle CreateFile(const std::string& name) = 0;
  virtual bool SetCommState(Handle h, const Dcb& dcb) = 0;
  virtual bool PurgeComm(Handle h, std::uint32_t flags) = 0;
  virtual bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) = 0;
  virtual bool SetCommTimeouts(Handle h, const CommTimeouts& t) = 0;
  // Returns within about 1 ms with whatever has arrived, possibly nothing.
  virtual bool ReadFile(Handle h, std::uint8_t* buffer, std::uint32_t length,
                        std::uint32_t& read) = 0;
  // Writes what it can. A full output queue writes 0 bytes and succeeds; a
  // port that failed (device gone, hang-up) fails, and no later call will
  // move bytes.
  virtual bool WriteFile(Handle h, const std::uint8_t* data, std::uint32_t length,
                         std::uint32_t& written) = 0;
  // False when the port failed, as for WriteFile.
  virtual bool ClearCommError(Handle h, std::uint32_t& errors, ComStat& stat) = 0;
  virtual bool CloseHandle(Handle h) = 0;
  virtual std::uint32_t GetTickCount() = 0;

  // The two waits of a blocking send, so that it sleeps instead of polling
  // the queue in a loop. Each returns after at most timeoutMs (earlier when
  // there is something to look at again), true unless the port failed; the
  // caller queries the queue again either way. Where the write itself blocks
  // until the bytes are out, both may return true at once.
  //
  // Until the output queue takes bytes again.
  virtual bool WaitOutputRoom(Handle h, std::uint32_t timeoutMs) = 0;
  // Until the bytes in the output queue have gone out on the line.
  virtual bool WaitOutputDrain(Handle h, std::uint32_t timeoutMs) = 0;
};

// The platform the program runs on, from the backend the build links.
std::unique_ptr<Platform> createPlatform();

}  // namespace serial
