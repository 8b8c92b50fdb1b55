#pragma once
// reader-sim --relay: passes bytes between the service tool's
// pseudo-terminal and a real reader, unchanged and at once, and traces the
// frames. Nothing is dropped or reordered: what a side will not take yet
// waits in a small buffer, and while that is full the other side is not
// read, so the kernel's queues hold the rest as they would on a direct line.
//
// The trace never holds up the line: it is written only when poll says its
// output can take more, so a pipe no one reads (a paused pager, a test
// harness busy elsewhere) cannot stop the relay in a blocking write. What it
// cannot take yet waits, up to a limit past which lines are dropped and
// counted.
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/posix/program_io.h"
#include "sim/posix/relay.h"

namespace sim {

// Trace text on its way to an output that may not keep up.
class BoundedTrace {
 public:
  static constexpr std::size_t kDefaultLimit = 1 << 20;

  // `clock` stamps the note about dropped lines; it must outlive this.
  BoundedTrace(int fd, std::size_t limit, const TraceClock& clock);

  // Queues a line (without its "\n"). One that does not fit is dropped and
  // counted, and the count is said once there is room again. `beyondLimit`
  // queues it whatever the limit: for the last line, once nothing else
  // waits.
  void add(const std::string& line, bool beyondLimit = false);
  int fd() const { return fd_; }
  // Bytes queued and not written yet.
  std::size_t waiting() const { return text_.size() - done_; }
  // One write, after poll said the output can take more. An output no one
  // reads any more (EPIPE) is given up, and so is everything for it.
  void write();
  // Writes what waits, each write waiting at most waitMs for room.
  void drain(int waitMs);

 private:
  void noteDropped(bool beyondLimit);

  int fd_;
  std::size_t limit_;
  const TraceClock& clock_;
  std::string text_;  // from done_ on, waiting for the output
  std::size_t done_ = 0;
  std::size_t dropped_ = 0;
  bool gone_ = false;
};

class RelayLoop {
 public:
  struct Setup {
    int host = -1;             // master of the host port, non-blocking
    std::string devicePath{};  // the reader's device, opened again after a hang-up
    int device = -1;           // from openReaderLine, or -1 while the reader is away; owned
    int input = STDIN_FILENO;
    int trace = STDOUT_FILENO;
    std::size_t traceLimit = BoundedTrace::kDefaultLimit;
    std::int64_t retryOpenUs = 1'000'000;  // while the reader is away
  };

  explicit RelayLoop(Setup setup);
  RelayLoop(const RelayLoop&) = delete;
  RelayLoop& operator=(const RelayLoop&) = delete;
  // Lets the reader's line go if finish() has not.
  ~RelayLoop();

  // Runs until "quit" comes on the input or `stop` is set; waitMask as for
  // waitForEvents.
  void run(const volatile sig_atomic_t& stop, const sigset_t* waitMask);

  // One round of run: waits for the first thing to do, but no longer than
  // maxWaitUs when that is not negative, and does what is ready. False when
  // the wait itself failed (errno says why).
  bool step(std::int64_t maxWaitUs, const sigset_t* waitMask = nullptr);

  bool quitAsked() const { return quit_; }
  bool readerPresent() const { return device_ >= 0; }

  // Last attempt to deliver what waits, then the trace of anything
  // unfinished, and the reader's line is let go.
  void finish();

  // The trace's last line; now that nothing else waits, the trace may take
  // its time, as long as someone reads it.
  void endTrace(const std::string& lastLine);

 private:
  // Bytes read from one side that the other has not taken yet.
  struct Outbound {
    std::string bytes;
    // poll said the side could take bytes, and it took none: a pseudo-
    // terminal may say so while its peer's queue is full. Retried on a
    // timer then, so the loop does not spin on it.
    bool stalled = false;
  };

  static bool drain(Outbound& out, int fd, bool pollSaidWritable);
  void sendToHost(bool pollSaidWritable);
  void sendToReader(bool pollSaidWritable);
  void readHost();
  void readDevice();
  void hangUp(const std::string& why);
  void reopen();
  void readInput();
  void print(const std::vector<TraceLine>& lines);
  void event(const std::string& what);

  int host_;
  std::string devicePath_;
  int device_;
  std::int64_t retryOpenUs_;
  TraceClock clock_;
  BoundedTrace trace_;
  FrameTracer tracer_;
  Outbound toReader_;
  Outbound toHost_;
  InputLines input_;
  bool quit_ = false;
  std::int64_t retryAtUs_ = 0;
  std::int64_t hostPausedUntilUs_ = 0;
  std::size_t lostWhileAway_ = 0;
  std::string lastOpenError_;
};

}  // namespace sim
