#pragma once

// Stored records and session results turned into the window's list rows.

#include "reraderavi/app/list_rows.hpp"

namespace reraderavi::app {}  // namespace reraderavi::app
