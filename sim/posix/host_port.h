#pragma once
// The port the service tool opens: a pseudo-terminal whose slave side is
// linked into the ports directory as COMn.
#include <string>

namespace sim {

struct HostPort {
  int master = -1;  // non-blocking and raw: reader-sim's end of the line
  int slave = -1;   // held open by reader-sim itself, see openHostPort
  std::string slavePath;
  std::string link;  // the ports directory's entry for COMn
};

// Creates the pseudo-terminal and links it into the ports directory (made
// if missing) as `com`, replacing a stale link from an earlier run but no
// other kind of file. False with a one-line reason in `error`; nothing is
// left open or linked then.
bool openHostPort(const std::string& com, HostPort& port, std::string& error);

// Closes both ends and removes the link, if it is still ours.
void closeHostPort(HostPort& port);

}  // namespace sim
