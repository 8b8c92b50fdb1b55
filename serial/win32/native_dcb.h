#pragma once
// The platform's Dcb and the system's DCB: the same members, the flag word
// as the system's bit fields.
//
// The platform interface must come before windows.h, which makes macros of
// its names (the DCB constants share their values with them). Of those, the
// two that name something else are undone: CreateFile is the platform's
// operation, INVALID_HANDLE_VALUE the platform's failure value.
#include "serial/platform.h"
// clang-format off
#include <windows.h>
// clang-format on
#undef CreateFile
#undef INVALID_HANDLE_VALUE

namespace serial {

DCB toNativeDcb(const Dcb& dcb);
Dcb fromNativeDcb(const DCB& dcb);

}  // namespace serial
