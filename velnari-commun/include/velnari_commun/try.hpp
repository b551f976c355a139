#pragma once

#include <expected>
#include <utility>

// Binds `name` to the value of `expr` (a std::expected holding a value) or
// returns its error, as std::unexpected, from the enclosing function.
#define VELNARI_TRY(name, expr)                                                 \
  auto name##_result = (expr);                                                  \
  if (!name##_result) return std::unexpected(std::move(name##_result).error()); \
  auto name = std::move(*name##_result)
