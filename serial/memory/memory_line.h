#pragma once
// An in-memory serial line for the headless backend. It records every
// platform call with its values and models the line in virtual time: a
// character takes about 1.04 ms at 9600 baud 8N1 in each direction, so a
// reply reaches the port byte by byte and splits across receive ticks as it
// would on a real line, and a send lasts as long as its bytes take on the
// wire. The output queue holds what SetupComm asked for. A device (the
// simulated reader) may stand at the far end of each port.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "loop/virtual_time.h"
#include "serial/platform.h"

namespace serial {

// The clock the line runs on: the headless window system's.
using VirtualTime = loop::VirtualTime;

class MemoryLine;

// What stands at the far end of a port.
class LineDevice {
 public:
  virtual ~LineDevice() = default;
  // Bytes that reached the device, the last of them at atUs. The device may
  // answer through line.deviceSend(port, bytes, startUs).
  virtual void onBytes(MemoryLine& line, const std::string& port, std::string_view bytes,
                       std::int64_t atUs) = 0;
};

class MemoryLine : public Platform {
 public:
  enum class Op {
    CreateFile,
    SetCommState,
    PurgeComm,
    SetupComm,
    SetCommTimeouts,
    ReadFile,
    WriteFile,
    ClearCommError,
    CloseHandle,
    GetTickCount,
    WaitOutputRoom,
    WaitOutputDrain
  };
  struct Call {
    Op op;
    std::int64_t atUs = 0;
    std::string name;  // CreateFile
    Handle handle = 0;
    Dcb dcb;                   // SetCommState
    std::uint32_t a = 0;       // PurgeComm flags; SetupComm in; ReadFile, WriteFile length;
                               // WaitOutput* time-out
    std::uint32_t b = 0;       // SetupComm out
    CommTimeouts timeouts;     // SetCommTimeouts
    std::string data;          // WriteFile bytes offered; ReadFile bytes read
    std::uint32_t result = 0;  // count read/written; cbOutQue
    bool ok = true;
  };

  // Microseconds a character takes on the line (9600 baud, 10 bits).
  static constexpr std::int64_t kCharUs = 1042;
  // Virtual time one ClearCommError call costs, so that a busy wait on a
  // full queue would still advance the clock instead of hanging a test.
  static constexpr std::int64_t kQueryUs = 100;

  explicit MemoryLine(VirtualTime& time);

  // Test set-up.
  void addPort(const std::string& name, LineDevice* device = nullptr);
  void setInUse(const std::string& name, bool inUse);  // another program holds it
  void vanish(const std::string& name);                // the device is unplugged
  // A stalled output queue does not drain; writes take only what fits in
  // the queue size last given by SetupComm.
  void setOutputStalled(const std::string& name, bool stalled);
  void fillOutputQueue(const std::string& name, std::uint32_t bytes);
  void setWritesFail(const std::string& name, bool fail);
  // Time a character takes on this port's line, both ways; 0 makes it a
  // pseudo-terminal, where what one side writes is at the other at once.
  void setCharacterUs(const std::string& name, std::int64_t us);
  // The transmitter pauses from fromUs to untilUs (as under flow control);
  // bytes written later wait for the end of the pause.
  void holdOutput(const std::string& name, std::int64_t fromUs, std::int64_t untilUs);

  // Far end: bytes the device sends, starting at startUs (or now), queued
  // behind anything it is still sending.
  void deviceSend(const std::string& name, std::string_view bytes,
                  std::optional<std::int64_t> startUs = std::nullopt);
  // Everything that reached the device so far.
  std::string deviceReceived(const std::string& name);
  // Bytes sent by the device that reached the port and were not yet read.
  std::size_t pendingInput(const std::string& name);
  bool isOpen(const std::string& name) const;

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> callsOf(Op op) const;
  void clearCalls() { calls_.clear(); }
  // Every frame-bearing write in order, as the bytes written.
  std::vector<std::string> written(const std::string& name) const;

  // Platform.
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

 private:
  struct Timed {
    std::int64_t atUs;
    std::uint8_t byte;
  };
  struct Port {
    LineDevice* device = nullptr;
    bool inUse = false;
    bool vanished = false;
    bool stalled = false;
    bool writesFail = false;
    Handle openHandle = 0;
    std::uint32_t outQueueSize = 2048;
    std::int64_t charUs = kCharUs;
    std::vector<std::pair<std::int64_t, std::int64_t>> holds;  // transmitter pauses
    std::deque<Timed> toDevice;   // written, with the time each byte reaches the device
    std::int64_t txFreeAtUs = 0;  // when the transmitter finishes what it holds
    std::uint32_t stuck = 0;      // bytes held in a stalled queue
    std::deque<Timed> toPort;     // sent by the device, with arrival times
    std::int64_t rxFreeAtUs = 0;
    std::string received;  // everything the device got
    std::vector<std::string> writes;
  };

  Port* portOf(Handle h);
  void catchUp(const std::string& name, Port& p);
  // Bytes written and not yet sent.
  std::uint32_t queued(const Port& p) const;
  // Lets time pass up to atUs, or for timeoutMs if that comes first.
  void waitUntil(std::int64_t atUs, std::uint32_t timeoutMs);
  Call& record(Op op, Handle h);

  VirtualTime& time_;
  std::map<std::string, Port> ports_;
  std::map<Handle, std::string> handles_;
  Handle nextHandle_ = 1;
  std::vector<Call> calls_;
};

}  // namespace serial
