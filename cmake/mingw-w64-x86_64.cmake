# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler, the
# POSIX-threads variant (std::thread and the C++20 library need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BV_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${BV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BV_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file per program: the C++ runtime, libgcc and winpthread go into the
# .exe, so it imports system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine (see wine-run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
