#pragma once
// The serial operations on Windows: the COM calls themselves, with the values
// the driver passes, on a synchronous (not overlapped) handle of "\\.\COMn".
// Nothing is added on top but the checks below:
//
// - Only "COM1" … "COM9" are opened; the name never reaches the file system
//   as anything else.
// - Share mode 0: the system itself refuses a second opener.
// - A write that fails because the device is gone (an unplugged USB
//   adapter; isDeviceGone) fails, so the send ends at once; any other failed
//   write moves no bytes and leaves the send to its time-out.
#include <cstdint>
#include <string>

#include "serial/platform.h"

namespace serial {

class Win32Platform : public Platform {
 public:
  Handle CreateFile(const std::string& name) override;
  bool SetCommState(Handle h, const Dcb& dcb) override;
  bool PurgeComm(Handle h, std::uint32_t flags) override;
  bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) override;
  bool SetCommTimeouts(Handle h, const CommTimeouts& t) override;
  bool ReadFile(Handle h, std::uint8_t* buffer, std::uint32_t length, std::uint32_t& read) override;
  bool WriteFile(Handle h, const std::uint8_t* data, std::uint32_t length,
                 std::uint32_t& written) override;
  bool ClearCommError(Handle h, std::uint32_t& errors, ComStat& stat) override;
  bool CloseHandle(Handle h) override;
  std::uint32_t GetTickCount() override;
  bool WaitOutputRoom(Handle h, std::uint32_t timeoutMs) override;
  bool WaitOutputDrain(Handle h, std::uint32_t timeoutMs) override;
  // How long one wait sleeps before the queue is looked at again.
  static constexpr std::uint32_t kWaitSliceMs = 2;

  // What the port holds now, for tests and diagnostics.
  bool GetCommState(Handle h, Dcb& dcb);
  bool GetCommTimeouts(Handle h, CommTimeouts& t);

  // The system's error code of the last failed call on this thread.
  static std::uint32_t lastError();
  // Whether an error code of WriteFile or ClearCommError means the port's
  // device has gone (see win32_platform.cpp for the list and why).
  static bool isDeviceGone(std::uint32_t error);
  // "\\.\COM1" … "\\.\COM9" for "COM1" … "COM9"; empty for any other name.
  static std::wstring devicePath(const std::string& name);
};

}  // namespace serial
