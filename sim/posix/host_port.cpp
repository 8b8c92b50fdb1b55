/*
 * Gives the service tool a port: a raw pseudo-terminal whose slave path is linked into the ports
 * directory under the COM name. openHostPort builds the HostPort in a local and moves it into the
 * caller's only once every step has succeeded; closeHostPort removes the link only if it still
 * points at this slave, then closes both ends.
 */
#include "sim/posix/host_port.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "serial/posix/port_files.h"
#include "serial/posix/port_names.h"

namespace sim {

namespace {

// Errors are ignored: a descriptor whose settings cannot be read stays as it was.
void makeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

// Resets fd to -1 so a second call does nothing, which lets fail and closeHostPort run on partly
// filled ports.
void closeIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

bool openHostPort(const std::string& com, HostPort& port, std::string& error) {
  const std::string dir = serial::portsDirectory();
  std::string why;
  if (dir.empty() || !serial::posix::makeDirectories(dir, &why)) {
    error = "cannot create the ports directory '" + dir + "'";
    if (!why.empty()) error += ": " + why;
    return false;
  }
  const std::string link = dir + "/" + com;
  struct stat st {};
  // lstat does not follow links, so any link, a dangling one too, may be replaced; a regular file
  // or directory there stops the open.
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    error = link + " exists and is not a link; leaving it alone";
    return false;
  }

  HostPort made;
  made.link = link;
  const auto fail = [&](std::string what) {
    error = std::move(what);
    closeIfOpen(made.slave);
    closeIfOpen(made.master);
    return false;
  };
  made.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (made.master < 0 || grantpt(made.master) != 0 || unlockpt(made.master) != 0) {
    return fail(std::string("pseudo-terminal: ") + std::strerror(errno));
  }
  char name[128];
  if (ptsname_r(made.master, name, sizeof name) != 0) {
    return fail(std::string("ptsname: ") + std::strerror(errno));
  }
  made.slavePath = name;
  // Holding the slave open ourselves keeps the master from reporting
  // hang-up whenever the service tool closes the port.
  made.slave = open(made.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (made.slave < 0) {
    return fail(std::string("opening the slave side: ") + std::strerror(errno));
  }
  makeRaw(made.master);
  makeRaw(made.slave);
  // Only the master is made non-blocking; the slave keeps the flags it was opened with.
  fcntl(made.master, F_SETFL, fcntl(made.master, F_GETFL) | O_NONBLOCK);

  // A stale link from an earlier run is replaced in one step.
  if (!serial::posix::replaceLink(link, made.slavePath, &why)) {
    return fail(why);
  }
  port = std::move(made);
  return true;
}

void closeHostPort(HostPort& port) {
  // Another reader-sim may have taken the name over meanwhile.
  if (!port.link.empty()) serial::posix::removeLinkTo(port.link, port.slavePath);
  closeIfOpen(port.slave);
  closeIfOpen(port.master);
}

}  // namespace sim
