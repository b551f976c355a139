#include "app/rows.hpp"

namespace reraderavi::app {}  // namespace reraderavi::app
