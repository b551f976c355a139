/*
 * Computes 32-byte SHA-256 digests, either in one call over a span or piece by piece through a
 * non-copyable Sha256 that is fed by update() and closed by finish().
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace velnari_commun {

using Digest32 = std::array<std::uint8_t, 32>;

Digest32 sha256(std::span<const std::uint8_t> bytes);

// Incremental SHA-256 over several pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  Digest32 finish();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace velnari_commun
