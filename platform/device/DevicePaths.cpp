// The device's own file system: the library's fixed device paths are the paths themselves.
#include "DevicePaths.h"

namespace ost::platform {
std::string devicePath(const std::string& absolutePath) { return absolutePath; }
}  // namespace ost::platform
