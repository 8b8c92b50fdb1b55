#include "serial/posix/port_names.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "serial/posix/port_files.h"

namespace serial {

namespace {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // Started without HOME (from a service manager, say): the account's entry
  // still knows where the per-user configuration lives.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return {};
}

}  // namespace

std::string portsDirectory() {
  if (const char* dir = std::getenv("BRONTEVALIS_PORTS"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  const std::string home = homeDirectory();
  if (home.empty()) return {};
  return home + "/.config/brontevalis/ports";
}

std::optional<std::string> devicePathFor(const std::string& comName) {
  if (!posix::isComName(comName)) return std::nullopt;
  const std::string dir = portsDirectory();
  if (!dir.empty()) {
    const std::string entry = dir + "/" + comName;
    // lstat, not stat: a link whose device is unplugged still claims the
    // name, so the port reads as absent instead of opening /dev/ttyS<n-1>,
    // which would be some other line.
    struct stat st {};
    if (lstat(entry.c_str(), &st) == 0) return entry;
  }
  return "/dev/ttyS" + std::to_string(comName[3] - '1');
}

}  // namespace serial
