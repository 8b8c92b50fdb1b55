/*
 * Makes the POSIX backend the program's serial platform, returned as a caller-owned PosixPlatform.
 */
#include "serial/posix/posix_platform.h"

namespace serial {

std::unique_ptr<Platform> createPlatform() {
  return std::make_unique<PosixPlatform>();
}

}  // namespace serial
