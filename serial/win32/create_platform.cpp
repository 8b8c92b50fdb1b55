/*
 * Hands callers a new Win32Platform as their serial Platform.
 */
#include "serial/win32/win32_platform.h"

namespace serial {

std::unique_ptr<Platform> createPlatform() {
  return std::make_unique<Win32Platform>();
}

}  // namespace serial
