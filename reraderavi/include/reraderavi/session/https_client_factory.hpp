#pragma once

// The HTTPS clients of the servers, one per distinct pin list: every server
// with the same pins (every server without pins, for instance) shares one
// client, its connection pool and its TLS configuration.

#include "reraderavi_protocole/client/http.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace reraderavi {

class HttpsClientFactory {
 public:
  using Client = std::shared_ptr<reraderavi_protocole::client::HttpRequestSender>;

  // The URL plays no part. A failure is returned and nothing is cached; the
  // factory's lock is held for the whole call, construction included.
  std::expected<Client, reraderavi_protocole::client::TransportError> build_https_client(
      std::string_view url, std::span<const std::string> pins);

  std::size_t cached_clients() const;

 private:
  struct PinListHash {
    std::size_t operator()(const std::vector<std::string>& pins) const noexcept;
  };
  mutable std::mutex lock_;
  std::unordered_map<std::vector<std::string>, Client, PinListHash> clients_;
};

inline std::expected<HttpsClientFactory::Client, reraderavi_protocole::client::TransportError> build_https_client(
    HttpsClientFactory& factory, std::string_view url, std::span<const std::string> pins) {
  return factory.build_https_client(url, pins);
}

}  // namespace reraderavi
