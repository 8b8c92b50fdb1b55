#include "loop/system.h"

#include <unistd.h>

#include <array>
#include <cctype>

namespace loop {

std::string titleFromExecutablePath(const std::string& path) {
  std::string name = path;
  if (auto slash = name.find_last_of('/'); slash != std::string::npos)
    name = name.substr(slash + 1);
  if (auto dot = name.find('.'); dot != std::string::npos) name = name.substr(0, dot);
  for (std::size_t i = 1; i < name.size(); ++i) {
    name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  }
  return name;
}

std::string currentApplicationTitle() {
  std::array<char, 4096> buf{};
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "Project1";
  return titleFromExecutablePath(std::string(buf.data(), static_cast<std::size_t>(n)));
}

}  // namespace loop
