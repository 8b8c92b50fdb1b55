// brontevalis-ports: shows which serial devices the machine has and which
// device each of "COM1" … "COM9" opens, and manages the links of the ports
// directory that map those names to devices.
//
// Exit codes: 0 done, 1 refused or failed (one line on stderr says why),
// 2 the command line was not understood.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "serial/posix/port_files.h"
#include "serial/posix/port_names.h"

namespace {

constexpr int kOk = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "usage: brontevalis-ports [list]\n"
    "       brontevalis-ports link COMn TARGET\n"
    "       brontevalis-ports unlink COMn\n"
    "       brontevalis-ports --help\n"
    "\n"
    "  list            the serial devices present and the device each of COM1 ... COM9 opens\n"
    "  link COMn DEV   make COMn (COM1 ... COM9) open the character device DEV; a\n"
    "                  /dev/serial/by-id/... name is kept as given, so the link\n"
    "                  follows the adapter when it is plugged in again\n"
    "  unlink COMn     remove the link; COMn opens /dev/ttyS<n-1> again\n"
    "\n"
    "The ports directory is $BRONTEVALIS_PORTS, or ~/.config/brontevalis/ports when\n"
    "that is unset or empty.\n";

int refuse(const std::string& message) {
  std::fprintf(stderr, "brontevalis-ports: %s\n", message.c_str());
  return kRefused;
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "brontevalis-ports: %s (see brontevalis-ports --help)\n", message.c_str());
  return kUsage;
}

bool isCharDevice(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::optional<std::string> readLink(const std::string& path) {
  std::vector<char> buf(PATH_MAX);
  const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::optional<std::string> resolved(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

std::vector<std::string> directoryEntries(const std::string& dir, bool& readable) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  readable = d != nullptr;
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  return names;
}

// "ttyS10" after "ttyS2": the name's letters, then its trailing number.
bool naturalLess(const std::string& a, const std::string& b) {
  auto split = [](const std::string& s) {
    std::size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    const std::string digits = s.substr(i);
    return std::make_tuple(s.substr(0, i), digits.size(), digits);
  };
  return split(a) < split(b);
}

std::string describeMode(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a link";
}

// The serial ports a device stands behind. The kernel registers every
// possible 8250 port (ttyS0 … ttyS31) whether or not a UART answers there;
// those read back as type 0, which is how setserial tells them apart too.
// Virtual consoles and pseudo-terminals have no "device" and are left out.
std::vector<std::string> serialDevices(bool& fromSysfs) {
  const std::string sysTty = "/sys/class/tty";
  std::vector<std::string> found;
  std::vector<std::string> names = directoryEntries(sysTty, fromSysfs);
  if (fromSysfs) {
    for (const std::string& name : names) {
      const std::string base = sysTty + "/" + name;
      struct stat st {};
      if (lstat((base + "/device").c_str(), &st) != 0) continue;
      std::ifstream typeFile(base + "/type");
      int uartType = -1;
      if (typeFile >> uartType && uartType == 0) continue;
      if (isCharDevice("/dev/" + name)) found.push_back("/dev/" + name);
    }
  } else {
    // No sysfs (a bare container): the USB and on-chip names are real
    // devices when present; ttyS nodes prove nothing, so they are not shown.
    bool devReadable = false;
    for (const std::string& name : directoryEntries("/dev", devReadable)) {
      for (const char* prefix : {"ttyUSB", "ttyACM", "ttyAMA"}) {
        if (name.rfind(prefix, 0) == 0 && isCharDevice("/dev/" + name)) {
          found.push_back("/dev/" + name);
        }
      }
    }
  }
  std::sort(found.begin(), found.end(), naturalLess);
  return found;
}

// One line of the COM1 … COM9 table: what the service tool opens for `com`.
std::string mappingLine(const std::string& com, const std::string& dir) {
  const std::string path = serial::devicePathFor(com).value_or("");
  const std::string entry = dir.empty() ? std::string() : dir + "/" + com;
  std::string line = "  " + com + " -> ";
  if (entry.empty() || path != entry) {
    line += path + " (default, ";
    line += isCharDevice(path) ? "character device)" : "missing)";
    return line;
  }
  struct stat st {};
  if (lstat(entry.c_str(), &st) != 0) return line + entry + " (unreadable)";
  if (!S_ISLNK(st.st_mode)) {
    return line + entry + " (not a link but " + describeMode(st.st_mode) + ")";
  }
  const std::string target = readLink(entry).value_or("?");
  line += target + " (";
  const std::optional<std::string> real = resolved(entry);
  if (!real) return line + "link, target missing)";
  line += "link, ";
  if (*real != target) line += "now " + *real + ", ";
  line += isCharDevice(entry) ? "character device)" : "not a character device)";
  return line;
}

int listCommand() {
  bool fromSysfs = false;
  const std::vector<std::string> devices = serialDevices(fromSysfs);
  std::printf("Serial devices%s:\n", fromSysfs ? "" : " (no /sys/class/tty; ttyS not checked)");
  if (devices.empty()) std::printf("  (none)\n");
  for (const std::string& d : devices) std::printf("  %s\n", d.c_str());

  const std::string byId = "/dev/serial/by-id";
  bool byIdReadable = false;
  std::vector<std::string> ids = directoryEntries(byId, byIdReadable);
  std::sort(ids.begin(), ids.end());
  std::printf("Stable names (%s):\n", byId.c_str());
  if (ids.empty()) std::printf("  (none)\n");
  for (const std::string& id : ids) {
    const std::string path = byId + "/" + id;
    std::printf("  %s -> %s\n", path.c_str(), resolved(path).value_or("(missing)").c_str());
  }

  const std::string dir = serial::portsDirectory();
  struct stat st {};
  if (dir.empty()) {
    std::printf("Ports directory: none (HOME is not set)\n");
  } else if (stat(dir.c_str(), &st) != 0) {
    std::printf("Ports directory: %s (not created yet)\n", dir.c_str());
  } else {
    std::printf("Ports directory: %s\n", dir.c_str());
  }
  for (char n = '1'; n <= '9'; ++n) {
    std::printf("%s\n", mappingLine(std::string("COM") + n, dir).c_str());
  }
  return kOk;
}

// The ports directory and the entry for `com`, or a refusal.
std::optional<std::string> entryFor(const std::string& com, int& rc) {
  if (!serial::posix::isComName(com)) {
    rc = refuse("'" + com + "' is not a port name: use COM1 ... COM9");
    return std::nullopt;
  }
  const std::string dir = serial::portsDirectory();
  if (dir.empty()) {
    rc = refuse("no ports directory: set BRONTEVALIS_PORTS or HOME");
    return std::nullopt;
  }
  return dir + "/" + com;
}

int linkCommand(const std::string& com, std::string target) {
  int rc = kOk;
  const std::optional<std::string> entry = entryFor(com, rc);
  if (!entry) return rc;
  if (target.empty()) return refuse("the target is empty");

  struct stat st {};
  if (stat(target.c_str(), &st) != 0) {
    return refuse("cannot use " + target + ": " + std::strerror(errno));
  }
  if (!S_ISCHR(st.st_mode)) {
    return refuse(target + " is " + describeMode(st.st_mode) + ", not a character device");
  }
  // A relative link would be read relative to the ports directory, not to
  // where the command ran, and point nowhere. Made absolute, but not
  // resolved: a /dev/serial/by-id name must survive the adapter coming back
  // as another ttyUSBn.
  if (target[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr)
      return refuse(std::string("cannot read the current directory: ") + std::strerror(errno));
    target = std::string(cwd) + "/" + target;
    std::free(cwd);
  }

  const std::string dir = entry->substr(0, entry->size() - com.size() - 1);
  std::string error;
  if (!serial::posix::makeDirectories(dir, &error)) return refuse(error);

  // Only our own kind of entry is replaced: a file or device node someone
  // put there on purpose is theirs.
  if (lstat(entry->c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    return refuse(*entry + " is " + describeMode(st.st_mode) + ", not a link; left alone");
  }
  // Swapped in one rename, so the program never finds COMn missing and
  // falls back to /dev/ttyS<n-1> in between.
  if (!serial::posix::replaceLink(*entry, target, &error)) return refuse(error);
  std::printf("%s -> %s\n", com.c_str(), target.c_str());
  return kOk;
}

int unlinkCommand(const std::string& com) {
  int rc = kOk;
  const std::optional<std::string> entry = entryFor(com, rc);
  if (!entry) return rc;
  struct stat st {};
  if (lstat(entry->c_str(), &st) != 0) {
    if (errno == ENOENT)
      return refuse("no link " + *entry + "; " + com + " already opens the default");
    return refuse("cannot read " + *entry + ": " + std::strerror(errno));
  }
  if (!S_ISLNK(st.st_mode)) {
    return refuse(*entry + " is " + describeMode(st.st_mode) + ", not a link; left alone");
  }
  if (unlink(entry->c_str()) != 0) {
    return refuse("cannot remove " + *entry + ": " + std::strerror(errno));
  }
  std::printf("%s -> %s (default)\n", com.c_str(), serial::devicePathFor(com).value_or("").c_str());
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kUsageText, stdout);
      return kOk;
    }
  }
  if (args.empty()) return listCommand();
  const std::string& command = args[0];
  if (command == "list") {
    if (args.size() != 1) return usageError("list takes no arguments");
    return listCommand();
  }
  if (command == "link") {
    if (args.size() != 3)
      return usageError("link takes a port name and a device: link COMn TARGET");
    return linkCommand(args[1], args[2]);
  }
  if (command == "unlink") {
    if (args.size() != 2) return usageError("unlink takes a port name: unlink COMn");
    return unlinkCommand(args[1]);
  }
  return usageError("unknown command '" + command + "'");
}
