/*
 * Derives the window title from the running executable's path: each platform reads that path its
 * own way, falls back to "Project1" when it cannot, and passes it to titleFromExecutablePath for
 * trimming.
 */
#include "loop/system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <array>
#include <cctype>

namespace loop {

std::string titleFromExecutablePath(const std::string& path) {
  std::string name = path;
#ifdef _WIN32
  const char* separators = "\\/";
#else
  const char* separators = "/";
#endif
  if (auto slash = name.find_last_of(separators); slash != std::string::npos)
    name = name.substr(slash + 1);
  // Cut at the first dot, not the last: "/opt/CardTool.Setup.bin" gives "CardTool", which the loop
  // below makes "Cardtool".
  if (auto dot = name.find('.'); dot != std::string::npos) name = name.substr(0, dot);
  for (std::size_t i = 1; i < name.size(); ++i) {
    name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  }
  return name;
}

#ifdef _WIN32
std::string currentApplicationTitle() {
  std::wstring buf(32768, L'\0');  // the longest path the system has
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // A result equal to the buffer size means the name was truncated, so the fallback is used.
  if (n == 0 || n >= buf.size()) return "Project1";
  const int size = WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(n), nullptr, 0,
                                       nullptr, nullptr);
  std::string path(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(n), path.data(), size, nullptr,
                      nullptr);
  return titleFromExecutablePath(path);
}
#else
std::string currentApplicationTitle() {
  std::array<char, 4096> buf{};
  // readlink adds no terminator, so only the n bytes it returns are used.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "Project1";
  return titleFromExecutablePath(std::string(buf.data(), static_cast<std::size_t>(n)));
}
#endif

}  // namespace loop
