#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velnari_commun {

// Fills the buffer from the kernel's random source; stops the program with
// "source d'entropie du système indisponible" when it cannot.
void fill_random(std::span<std::uint8_t> out);

template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> out{};
  fill_random(out);
  return out;
}

}  // namespace velnari_commun
