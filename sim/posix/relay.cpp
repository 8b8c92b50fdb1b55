/*
 * Turns relayed bytes into trace lines and opens the real reader's serial line. FrameTracer keeps
 * one Assembler per direction, and that state carries over between calls. feed cuts frames from
 * "$" to "*" and reports every other byte as noise. frameLine stores each host command under its
 * upper-case code, so a later reply with the same code shows how long it took. openReaderLine
 * configures the device as raw 9600 8N1 and lowers the modem lines.
 */
#include "sim/posix/relay.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "protocol/hex.h"
#include "serial/platform.h"
#include "serial/posix/port_files.h"
#include "serial/posix/posix_termios.h"

namespace sim {

namespace {

// Wide enough for the longest operation name, so the frames line up.
constexpr std::size_t kNameColumn = 14;

// Maps a direction to its slot in assemblers_.
std::size_t index(Direction d) {
  return d == Direction::kHostToReader ? 0 : 1;
}

// Letters of a code in upper case, so "$0a…" and "$0A…" count as one code.
std::string codeOf(std::string_view frame) {
  // frame is "$" + text + "*"; the code is the first two characters of the
  // text, or what there is of them.
  std::string code(frame.substr(1, std::min<std::size_t>(2, frame.size() - 2)));
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // For "$5*" the length is min(2, 3 - 2) = 1, so the code is "5", which codeName reports as
  // unknown.
  return code;
}

std::string padded(std::string_view name) {
  std::string out(name);
  // Longer names pass through unchanged; "identification" exactly fills the fourteen columns.
  if (out.size() < kNameColumn) out.append(kNameColumn - out.size(), ' ');
  return out;
}

}  // namespace

std::string_view directionName(Direction d) {
  return d == Direction::kHostToReader ? "host -> reader" : "reader -> host";
}

std::string_view codeName(std::string_view code) {
  static constexpr struct {
    std::string_view code;
    std::string_view name;
  } kNames[] = {
      {"01", "status"},       {"02", "identification"}, {"03", "UID"},
      {"04", "card type"},    {"05", "read block"},     {"06", "write block"},
      {"0A", "authenticate"}, {"0C", "load key"},       {"12", "automatic mode"},
      {"13", "unlock"},
  };
  // Codes of any other length, such as the one-character code of a short frame, are unknown.
  if (code.size() != 2) return "unknown";
  std::string upper(code);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const auto& entry : kNames) {
    if (entry.code == upper) return entry.name;
  }
  return "unknown";
}

std::string escapeBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    // The backslash is escaped too, so a literal "\x" in the data cannot be mistaken for an
    // escape.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += protocol::hexDigit(c >> 4);
      out += protocol::hexDigit(c);
    }
  }
  return out;
}

std::string formatTimestamp(std::int64_t us) {
  char buf[48];
  // For example, 1234567 us prints as "  1234.567 ms".
  std::snprintf(buf, sizeof buf, "%10.3f ms", static_cast<double>(us) / 1000.0);
  return buf;
}

std::vector<TraceLine> FrameTracer::feed(Direction d, std::string_view bytes, std::int64_t nowUs) {
  std::vector<TraceLine> out;
  Assembler& a = assemblers_[index(d)];
  // Noise collected in this call, reported before whatever ends it.
  std::string noise;
  const auto endNoise = [&] {
    noiseLines(d, noise, "", nowUs, out);
    noise.clear();
  };
  for (const char c : bytes) {
    if (c == '$') {
      // Noise gathered so far in this call is reported before the frame that ends it.
      endNoise();
      // A "$" inside an open frame reports the partial frame as noise and starts a new one.
      if (a.inFrame) noiseLines(d, a.frame, "unfinished frame: a new $ began", nowUs, out);
      a.inFrame = true;
      a.frame.assign(1, '$');
    } else if (!a.inFrame) {
      noise += c;
    } else if (c == '*') {
      a.frame += c;
      a.inFrame = false;
      frameLine(d, std::move(a.frame), nowUs, out);
      a.frame.clear();
    } else if (a.frame.size() + 1 >= kMaxFrame) {
      // No room left for the "*": not a frame after all.
      a.frame += c;
      // At this point the frame holds kMaxFrame characters, counting the "$", with no "*", and all
      // of them are reported as noise.
      noiseLines(d, a.frame, "no * within " + std::to_string(kMaxFrame) + " characters", nowUs,
                 out);
      a.inFrame = false;
      a.frame.clear();
    } else {
      a.frame += c;
    }
  }
  // Trailing noise is reported now, while an open frame waits for the next call.
  endNoise();
  return out;
}

std::vector<TraceLine> FrameTracer::flush(Direction d, std::int64_t nowUs) {
  std::vector<TraceLine> out;
  Assembler& a = assemblers_[index(d)];
  if (a.inFrame) noiseLines(d, a.frame, "unfinished frame", nowUs, out);
  // The direction restarts with an empty assembler.
  a = Assembler{};
  return out;
}

void FrameTracer::frameLine(Direction d, std::string frame, std::int64_t nowUs,
                            std::vector<TraceLine>& out) {
  const std::string code = codeOf(frame);
  std::string text =
      std::string(directionName(d)) + "  " + padded(codeName(code)) + "  " + escapeBytes(frame);
  if (d == Direction::kHostToReader) {
    // A newer command with the same code replaces the older one, and replies never remove an
    // entry, so repeated replies are all timed from the same command.
    lastCommand_[code] = Command{nowUs, frame};
  } else if (const auto it = lastCommand_.find(code); it == lastCommand_.end()) {
    text += "  no matching command";
  } else {
    char buf[48];
    // For a command at 1000 us and a reply at 21500 us, this prints "+20.5 ms after".
    std::snprintf(buf, sizeof buf, "  +%.1f ms after ",
                  static_cast<double>(nowUs - it->second.atUs) / 1000.0);
    text += buf + escapeBytes(it->second.frame);
  }
  out.push_back({nowUs, d, TraceLine::Kind::kFrame, std::move(frame), std::move(text)});
}

void FrameTracer::noiseLines(Direction d, std::string_view bytes, std::string_view note,
                             std::int64_t nowUs, std::vector<TraceLine>& out) {
  // Seventy bytes give lines of 32, 32 and 6, and each line carries the note.
  for (std::size_t at = 0; at < bytes.size(); at += kNoiseLineBytes) {
    const std::string_view chunk = bytes.substr(at, kNoiseLineBytes);
    std::string text = std::string(directionName(d)) + "  " + padded("noise") + "  " +
                       escapeBytes(chunk) + "  (" + std::to_string(chunk.size()) +
                       (chunk.size() == 1 ? " byte" : " bytes");
    if (!note.empty()) text += std::string(", ") + std::string(note);
    text += ")";
    out.push_back({nowUs, d, TraceLine::Kind::kNoise, std::string(chunk), std::move(text)});
  }
}

int openReaderLine(const std::string& path, std::string& error) {
  // Never blocking: the relay waits nowhere but in its poll.
  const int fd = serial::posix::openExclusive(path, &error);
  if (fd < 0) return -1;
  // Closes the descriptor on each later failure, so nothing is left open when -1 is returned.
  const auto refuse = [&](std::string why) {
    error = std::move(why);
    serial::posix::closeExclusive(fd);
    return -1;
  };

  // The line exactly as the service tool sets its own port.
  serial::Dcb dcb;
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 9600;
  dcb.flags = serial::fBinary;  // DTR and RTS disabled, no handshake
  dcb.ByteSize = 8;
  dcb.Parity = serial::NOPARITY;
  dcb.StopBits = serial::ONESTOPBIT;
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    return refuse("cannot read the settings of " + path + ": " + std::strerror(errno));
  }
  // Starts from the device's current settings and applies the DCB on top of them.
  serial::posix_detail::applyDcb(dcb, tio);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    return refuse("cannot set 9600 8N1 on " + path + ": " + std::strerror(errno));
  }
  // Linux raises both modem lines on open. A pseudo-terminal has none and
  // refuses the request, which is fine.
  int lines = TIOCM_DTR | TIOCM_RTS;
  // ENOTTY and EINVAL are taken to mean the line has no modem lines; any other error refuses the
  // device.
  if (ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
    return refuse("cannot lower DTR and RTS on " + path + ": " + std::strerror(errno));
  }
  return fd;
}

void closeReaderLine(int fd) {
  serial::posix::closeExclusive(fd);
}

}  // namespace sim
