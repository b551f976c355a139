/*
 * Caches built HTTPS clients by their pin list under a mutex, so servers with the same pins in the
 * same order share one client. The URL plays no part in the key.
 */
#include "reraderavi/session/https_client_factory.hpp"

#include <functional>

namespace reraderavi {

namespace client = reraderavi_protocole::client;

// Mixes in the pin count, then each pin's hash in order, so the same pins in another order usually
// hash differently. Equality of the vectors still decides each lookup.
std::size_t HttpsClientFactory::PinListHash::operator()(const std::vector<std::string>& pins) const noexcept {
  std::size_t seed = pins.size();
  for (const auto& pin : pins)
    seed ^= std::hash<std::string>{}(pin) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

std::expected<HttpsClientFactory::Client, client::TransportError> HttpsClientFactory::build_https_client(
    std::string_view /*url*/, std::span<const std::string> pins) {
  std::lock_guard guard(lock_);
  std::vector<std::string> key(pins.begin(), pins.end());
  if (auto found = clients_.find(key); found != clients_.end()) return found->second;
  auto built = client::build_https_transport(pins);
  // A failed build is not cached, so the next call tries again.
  if (!built) return std::unexpected(built.error());
  clients_.emplace(std::move(key), *built);
  return *built;
}

std::size_t HttpsClientFactory::cached_clients() const {
  std::lock_guard guard(lock_);
  return clients_.size();
}

}  // namespace reraderavi
