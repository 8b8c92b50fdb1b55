#pragma once
// Where "COM1" … "COM9" live on Linux. A directory of links named COM1 …
// COM9 (from BRONTEVALIS_PORTS, default ~/.config/brontevalis/ports)
// overrides the default per port; without a link, "COMn" is /dev/ttyS<n-1>.
#include <optional>
#include <string>

namespace serial {

// The ports directory: $BRONTEVALIS_PORTS if set and non-empty, else
// $HOME/.config/brontevalis/ports.
std::string portsDirectory();

// The device path for a port name "COM1" … "COM9"; nullopt for any other name.
std::optional<std::string> devicePathFor(const std::string& comName);

}  // namespace serial
