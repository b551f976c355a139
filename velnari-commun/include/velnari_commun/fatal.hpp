#pragma once

#include <string_view>

namespace velnari_commun {

// Stops the program for a failure that cannot happen on a working system.
[[noreturn]] void fatal(std::string_view message);

}  // namespace velnari_commun
