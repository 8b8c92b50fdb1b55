// Only the kernel's own terminal definitions here: <termios.h> (and so
// posix_termios.h) must not be included in this file, the two declare the
// same names differently.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace serial::posix_detail {

// Declared in posix_termios.h.
bool setArbitrarySpeed(int fd, std::uint32_t baud);

bool setArbitrarySpeed(int fd, std::uint32_t baud) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  return ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace serial::posix_detail
