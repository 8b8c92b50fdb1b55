#pragma once
// The line relay of reader-sim: the program passes bytes between the service
// tool's pseudo-terminal and a real reader unchanged, and FrameTracer turns
// the same bytes into trace lines. The tracer does no I/O and reads no clock,
// so everything it decides (framing, noise, reply timing) is tested on its
// own. openReaderLine sets up the reader's side of the line.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/reader.h"

namespace sim {

enum class Direction { kHostToReader, kReaderToHost };

struct TraceLine {
  enum class Kind {
    kFrame,  // "$" … "*"
    kNoise,  // bytes outside any frame, or a frame that never ended
  };
  std::int64_t atUs = 0;  // when the bytes that completed the line arrived
  Direction direction = Direction::kHostToReader;
  Kind kind = Kind::kFrame;
  std::string bytes;  // exactly as on the line
  std::string text;   // the line as printed, without the time stamp
};

// "host -> reader" / "reader -> host".
std::string_view directionName(Direction d);

// The operation behind a command or reply code ("status", "card type", …),
// "unknown" for any other code. Hex digits count in either case.
std::string_view codeName(std::string_view code);

// Printable ASCII as it is, every other byte (and "\") as \xNN, so that a
// line of the trace is always one line and shows every byte.
std::string escapeBytes(std::string_view bytes);

// The time stamp of every trace line of reader-sim: milliseconds with three
// decimals, right-aligned in ten columns, then " ms".
std::string formatTimestamp(std::int64_t us);

class FrameTracer {
 public:
  // Frames are cut as the simulated reader cuts its input: a frame longer
  // than this from "$" to "*" is taken for line noise.
  static constexpr std::size_t kMaxFrame = Reader::kMaxFrame;
  // Noise is printed in lines of at most this many bytes.
  static constexpr std::size_t kNoiseLineBytes = 32;

  // Bytes seen on the line in one direction, in any chunking. Returns a line
  // for every frame they complete and for the noise among them, in line
  // order. A frame still open at the end waits for the next call; noise is
  // reported at once, since nothing says when it ends.
  std::vector<TraceLine> feed(Direction d, std::string_view bytes, std::int64_t nowUs);

  // The direction's line went away (reader unplugged, relay stopping): a
  // frame still open is reported as noise and forgotten.
  std::vector<TraceLine> flush(Direction d, std::int64_t nowUs);

 private:
  struct Assembler {
    bool inFrame = false;
    std::string frame;  // from "$", while inFrame
  };
  struct Command {
    std::int64_t atUs;
    std::string frame;
  };

  void frameLine(Direction d, std::string frame, std::int64_t nowUs, std::vector<TraceLine>& out);
  static void noiseLines(Direction d, std::string_view bytes, std::string_view note,
                         std::int64_t nowUs, std::vector<TraceLine>& out);

  std::array<Assembler, 2> assemblers_;
  // The latest command sent with each code (upper case), for the timing of
  // the replies.
  std::map<std::string, Command> lastCommand_;
};

// Opens a serial device for the relay: non-blocking, held exclusively
// (flock and TIOCEXCL, as the serial layer holds its ports), raw 9600 8N1,
// no flow control, DTR and RTS lowered. Returns the descriptor, or -1 with a
// one-line reason in `error`.
int openReaderLine(const std::string& path, std::string& error);
// Releases what openReaderLine took.
void closeReaderLine(int fd);

}  // namespace sim
