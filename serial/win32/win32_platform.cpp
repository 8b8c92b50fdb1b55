#include "serial/win32/win32_platform.h"

#include <algorithm>

#include "serial/win32/native_dcb.h"  // and so windows.h

namespace serial {

namespace {

const HANDLE kNativeInvalid = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

// Newer than the MinGW-w64 headers.
constexpr DWORD kErrorNoSuchDevice = 433;

HANDLE native(Handle h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

DCB toNativeDcb(const Dcb& d) {
  DCB n;
  ZeroMemory(&n, sizeof n);
  n.DCBlength = sizeof n;
  n.BaudRate = d.BaudRate;
  n.fBinary = (d.flags & fBinary) != 0;
  n.fParity = (d.flags & fParity) != 0;
  n.fOutxCtsFlow = (d.flags & fOutxCtsFlow) != 0;
  n.fOutxDsrFlow = (d.flags & fOutxDsrFlow) != 0;
  n.fDtrControl = d.dtrControl();
  n.fDsrSensitivity = (d.flags & fDsrSensitivity) != 0;
  n.fTXContinueOnXoff = (d.flags & fTXContinueOnXoff) != 0;
  n.fOutX = (d.flags & fOutX) != 0;
  n.fInX = (d.flags & fInX) != 0;
  n.fErrorChar = (d.flags & fErrorChar) != 0;
  n.fNull = (d.flags & fNull) != 0;
  n.fRtsControl = d.rtsControl();
  n.fAbortOnError = (d.flags & fAbortOnError) != 0;
  n.XonLim = d.XonLim;
  n.XoffLim = d.XoffLim;
  n.ByteSize = d.ByteSize;
  n.Parity = d.Parity;
  n.StopBits = d.StopBits;
  n.XonChar = d.XonChar;
  n.XoffChar = d.XoffChar;
  n.ErrorChar = d.ErrorChar;
  n.EofChar = d.EofChar;
  n.EvtChar = d.EvtChar;
  return n;
}

Dcb fromNativeDcb(const DCB& n) {
  Dcb d;
  d.DCBlength = n.DCBlength;
  d.BaudRate = n.BaudRate;
  std::uint32_t flags = 0;
  if (n.fBinary) flags |= fBinary;
  if (n.fParity) flags |= fParity;
  if (n.fOutxCtsFlow) flags |= fOutxCtsFlow;
  if (n.fOutxDsrFlow) flags |= fOutxDsrFlow;
  flags |= (static_cast<std::uint32_t>(n.fDtrControl) << fDtrControlShift) & fDtrControlMask;
  if (n.fDsrSensitivity) flags |= fDsrSensitivity;
  if (n.fTXContinueOnXoff) flags |= fTXContinueOnXoff;
  if (n.fOutX) flags |= fOutX;
  if (n.fInX) flags |= fInX;
  if (n.fErrorChar) flags |= fErrorChar;
  if (n.fNull) flags |= fNull;
  flags |= (static_cast<std::uint32_t>(n.fRtsControl) << fRtsControlShift) & fRtsControlMask;
  if (n.fAbortOnError) flags |= fAbortOnError;
  d.flags = flags;
  d.XonLim = n.XonLim;
  d.XoffLim = n.XoffLim;
  d.ByteSize = n.ByteSize;
  d.Parity = n.Parity;
  d.StopBits = n.StopBits;
  d.XonChar = n.XonChar;
  d.XoffChar = n.XoffChar;
  d.ErrorChar = n.ErrorChar;
  d.EofChar = n.EofChar;
  d.EvtChar = n.EvtChar;
  return d;
}

std::wstring Win32Platform::devicePath(const std::string& name) {
  if (name.size() != 4 || name.compare(0, 3, "COM") != 0 || name[3] < '1' || name[3] > '9') {
    return {};
  }
  return std::wstring(L"\\\\.\\COM") + static_cast<wchar_t>(name[3]);
}

Handle Win32Platform::CreateFile(const std::string& name) {
  const std::wstring path = devicePath(name);
  if (path.empty()) return INVALID_HANDLE_VALUE;
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == kNativeInvalid) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<Handle>(h);
}

bool Win32Platform::SetCommState(Handle h, const Dcb& dcb) {
  DCB n = toNativeDcb(dcb);
  return ::SetCommState(native(h), &n) != FALSE;
}

bool Win32Platform::GetCommState(Handle h, Dcb& dcb) {
  DCB n;
  ZeroMemory(&n, sizeof n);
  n.DCBlength = sizeof n;
  if (::GetCommState(native(h), &n) == FALSE) return false;
  dcb = fromNativeDcb(n);
  return true;
}

bool Win32Platform::PurgeComm(Handle h, std::uint32_t flags) {
  return ::PurgeComm(native(h), flags) != FALSE;
}

bool Win32Platform::SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) {
  return ::SetupComm(native(h), inQueue, outQueue) != FALSE;
}

bool Win32Platform::SetCommTimeouts(Handle h, const CommTimeouts& t) {
  COMMTIMEOUTS n;
  n.ReadIntervalTimeout = t.ReadIntervalTimeout;
  n.ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
  n.ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
  n.WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
  n.WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
  return ::SetCommTimeouts(native(h), &n) != FALSE;
}

bool Win32Platform::GetCommTimeouts(Handle h, CommTimeouts& t) {
  COMMTIMEOUTS n;
  if (::GetCommTimeouts(native(h), &n) == FALSE) return false;
  t.ReadIntervalTimeout = n.ReadIntervalTimeout;
  t.ReadTotalTimeoutMultiplier = n.ReadTotalTimeoutMultiplier;
  t.ReadTotalTimeoutConstant = n.ReadTotalTimeoutConstant;
  t.WriteTotalTimeoutMultiplier = n.WriteTotalTimeoutMultiplier;
  t.WriteTotalTimeoutConstant = n.WriteTotalTimeoutConstant;
  return true;
}

bool Win32Platform::ReadFile(Handle h, std::uint8_t* buffer, std::uint32_t length,
                             std::uint32_t& read) {
  DWORD count = 0;
  const BOOL ok = ::ReadFile(native(h), buffer, length, &count, nullptr);
  read = count;
  return ok != FALSE;
}

bool Win32Platform::WriteFile(Handle h, const std::uint8_t* data, std::uint32_t length,
                              std::uint32_t& written) {
  DWORD count = 0;
  const BOOL ok = ::WriteFile(native(h), data, length, &count, nullptr);
  written = count;
  if (ok != FALSE) return true;
  // The device gone fails the send; anything else moved no bytes this time,
  // and the send's time-out decides.
  return !isDeviceGone(::GetLastError());
}

bool Win32Platform::ClearCommError(Handle h, std::uint32_t& errors, ComStat& stat) {
  DWORD flags = 0;
  COMSTAT n;
  ZeroMemory(&n, sizeof n);
  // It fails only when the handle no longer leads to a working port.
  const BOOL ok = ::ClearCommError(native(h), &flags, &n);
  errors = flags;
  stat.cbInQue = n.cbInQue;
  stat.cbOutQue = n.cbOutQue;
  return ok != FALSE;
}

// A synchronous write returns once the driver has the bytes, so there is
// nothing to be woken by: the waits sleep a short slice and let the send
// look at the queue again.
bool Win32Platform::WaitOutputRoom(Handle h, std::uint32_t timeoutMs) {
  ::Sleep(std::min<std::uint32_t>(timeoutMs, kWaitSliceMs));
  DWORD flags = 0;
  return ::ClearCommError(native(h), &flags, nullptr) != FALSE;
}

bool Win32Platform::WaitOutputDrain(Handle h, std::uint32_t timeoutMs) {
  return WaitOutputRoom(h, timeoutMs);
}

bool Win32Platform::CloseHandle(Handle h) {
  return ::CloseHandle(native(h)) != FALSE;
}

std::uint32_t Win32Platform::GetTickCount() {
  return ::GetTickCount();
}

std::uint32_t Win32Platform::lastError() {
  return ::GetLastError();
}

// A synchronous write without a write time-out (the driver sets 0/0) either
// writes or fails: it never fails because the output queue is full. So a
// failure is either the device gone, or something passing that the output
// time-out should ride out. These codes are what USB serial drivers give
// once their adapter is unplugged while the handle stays open:
//   ERROR_ACCESS_DENIED         the device object is being deleted (the
//                               usual answer, usbser.sys among others)
//   ERROR_BAD_COMMAND           the device is in no state to take requests
//   ERROR_GEN_FAILURE           the driver's "unsuccessful" (Prolific,
//                               WCH; also Wine's answer to a hung-up line)
//   ERROR_DEVICE_REMOVED, ERROR_DEVICE_NOT_CONNECTED, ERROR_NO_SUCH_DEVICE,
//   ERROR_DEV_NOT_EXIST, ERROR_NOT_READY
//                               plainly the device is gone or off line
//   ERROR_OPERATION_ABORTED     the driver cancelled our request; nothing of
//                               ours purges while a send runs (one thread),
//                               so it was the removal that did
//   ERROR_INVALID_HANDLE        the handle no longer leads anywhere
// Any other failure counts as no progress and ends by the output time-out.
bool Win32Platform::isDeviceGone(std::uint32_t error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case kErrorNoSuchDevice:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NOT_READY:
    case ERROR_OPERATION_ABORTED:
    case ERROR_INVALID_HANDLE:
      return true;
    default:
      return false;
  }
}

}  // namespace serial
