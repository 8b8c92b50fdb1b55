#pragma once
// The files behind "COM1" … "COM9" on Linux, in one place for everything
// that touches them: the serial layer opening a port, reader-sim putting a
// pseudo-terminal up as a port and relaying to a real reader, and
// brontevalis-ports managing the links of the ports directory.
//
// A port is held exclusively by two locks: flock, which even root cannot
// bypass, and TIOCEXCL, which other terminal programs honour. A link in the
// ports directory is only ever swapped in one rename, so a program opening
// COMn never finds the name missing (and falls back to /dev/ttyS<n-1>) or
// half-made.
#include <string>
#include <string_view>

namespace serial::posix {

// Exactly the nine names the window offers: "com1", "COM01", "COM0" or
// "COM10" must not silently land on some other device or make a link that
// nothing ever opens.
bool isComName(std::string_view name);

// Opens a terminal device read-write and non-blocking (a line without
// carrier must not hang the open), close-on-exec and not as the controlling
// terminal, and holds it exclusively. Returns the descriptor, or -1 with a
// one-line reason in *why ("cannot open …: …", "… is not a serial device",
// "… is in use by another program", "cannot hold … exclusively: …").
int openExclusive(const std::string& path, std::string* why = nullptr);
// Lets go of both locks and closes. A hung-up terminal refuses to give up
// TIOCEXCL; the descriptor goes anyway. Does nothing for -1.
void closeExclusive(int fd);

// Creates `dir` and any missing parents (each 0755 before the umask, so no
// one else may redirect a port by writing into the ports directory). True
// when `dir` is a directory afterwards; else a one-line reason in *why.
bool makeDirectories(const std::string& dir, std::string* why = nullptr);

// Points `link` at `target` in one step: a link under a temporary name
// beside it, renamed over whatever link stood there. `target` is stored as
// given, not resolved. False with a one-line reason in *why; nothing is left
// behind then.
bool replaceLink(const std::string& link, const std::string& target, std::string* why = nullptr);

// Removes `link` only if it still points at `target`: another program may
// have taken the name over meanwhile. True if it was removed.
bool removeLinkTo(const std::string& link, const std::string& target);

}  // namespace serial::posix
