#pragma once
// The serial operations on Linux, straight on termios, ioctl and poll: a
// library on top would not do, because every test without hardware runs on
// pseudo-terminals, and those must work exactly like a serial port here.
//
// Ports are opened non-blocking (a carrier-less line must not hang the open)
// and held exclusively by two locks: flock, which even root cannot bypass,
// and TIOCEXCL, which other terminal programs honour. Reads return at once
// with what has arrived; writes never wait: a full queue gives 0 bytes, a
// vanished device a failure, and the caller waits on a full queue with
// WaitOutputRoom, in poll, bounded by its own time-out.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "serial/platform.h"

namespace serial {

class PosixPlatform : public Platform {
 public:
  // What was asked of an open port. Linux has no knob for the queue sizes or
  // the XON/XOFF limits (they are in the Dcb), so this is where the values
  // passed can be seen.
  struct QueueSizes {
    std::uint32_t inQueue = 0;
    std::uint32_t outQueue = 0;
  };
  struct Applied {
    std::string name;        // "COM1" … "COM9"
    std::string path;        // the device that was opened
    std::optional<Dcb> dcb;  // the last Dcb SetCommState accepted
    std::optional<QueueSizes> queues;
    std::optional<CommTimeouts> timeouts;
  };

  PosixPlatform() = default;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;
  // Closes every port still open, releasing its locks.
  ~PosixPlatform() override;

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

  // nullptr for a handle that is not open here.
  const Applied* applied(Handle h) const;
  // The descriptor behind a handle, -1 if none.
  int fdOf(Handle h) const;

 private:
  struct Port {
    int fd = -1;
    Applied applied;
  };
  Port* find(Handle h);

  std::map<Handle, Port> ports_;
  // Handles are never reused, so a stale handle cannot reach a port opened
  // later.
  Handle nextHandle_ = 1;
};

}  // namespace serial
