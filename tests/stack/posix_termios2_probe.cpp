// Reads a terminal's speeds through the kernel's termios2 interface, the
// only one that shows rates without a Bxxx constant. Kept apart from the
// tests because <asm/termbits.h> clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace posix_test {

bool lineSpeeds(int fd, std::uint32_t& inSpeed, std::uint32_t& outSpeed) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  inSpeed = tio.c_ispeed;
  outSpeed = tio.c_ospeed;
  return true;
}

}  // namespace posix_test
