#include "serial/posix/port_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace serial::posix {

namespace fs = std::filesystem;

namespace {

void say(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

}  // namespace

bool isComName(std::string_view name) {
  return name.size() == 4 && name.substr(0, 3) == "COM" && name[3] >= '1' && name[3] <= '9';
}

int openExclusive(const std::string& path, std::string* why) {
  // Another program holding TIOCEXCL makes the open itself fail with EBUSY.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    say(why, "cannot open " + path + ": " + std::strerror(errno));
    return -1;
  }
  // Until TIOCEXCL is ours, a refusal only closes: clearing the mark would
  // take it from the program that set it.
  const auto refuse = [&](std::string reason) {
    say(why, std::move(reason));
    ::close(fd);
    return -1;
  };
  if (!isatty(fd)) return refuse(path + " is not a serial device");
  // flock holds against every process, root included; a second open of the
  // same device in this process conflicts as well.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(path + " is in use by another program");
  // Root passes TIOCEXCL on open, so ask whether some other program (one
  // that does not use flock) already holds it.
  int exclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    return refuse(path + " is in use by another program");
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    return refuse("cannot hold " + path + " exclusively: " + std::strerror(errno));
  }
  return fd;
}

void closeExclusive(int fd) {
  if (fd < 0) return;
  ioctl(fd, TIOCNXCL);
  flock(fd, LOCK_UN);
  ::close(fd);
}

bool makeDirectories(const std::string& dir, std::string* why) {
  if (dir.empty()) {
    say(why, "no directory named");
    return false;
  }
  // Not fs::create_directories: it creates with 0777 before the umask, and
  // a ports directory others may write to lets them redirect a port.
  fs::path part;
  for (const fs::path& piece : fs::path(dir)) {
    part /= piece;
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      say(why, "cannot create " + part.string() + ": " + std::strerror(errno));
      return false;
    }
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    say(why, dir + " is not a directory");
    return false;
  }
  return true;
}

bool replaceLink(const std::string& link, const std::string& target, std::string* why) {
  const fs::path at(link);
  // Beside the link, so the rename stays within one file system; hidden and
  // named after us, so two programs swapping links at once do not collide.
  const fs::path tmp =
      at.parent_path() / ("." + at.filename().string() + ".new." + std::to_string(getpid()));
  std::error_code ec;
  fs::remove(tmp, ec);
  fs::create_symlink(target, tmp, ec);
  if (ec) {
    const fs::path dir = tmp.parent_path().empty() ? fs::path(".") : tmp.parent_path();
    say(why, "cannot create a link in " + dir.string() + ": " + ec.message());
    return false;
  }
  fs::rename(tmp, at, ec);
  if (ec) {
    say(why, "cannot replace " + link + ": " + ec.message());
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return false;
  }
  return true;
}

bool removeLinkTo(const std::string& link, const std::string& target) {
  std::error_code ec;
  const fs::path points = fs::read_symlink(link, ec);
  if (ec || points != fs::path(target)) return false;
  return fs::remove(link, ec) && !ec;
}

}  // namespace serial::posix
