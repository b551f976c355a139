#pragma once

// How a server is reached: the HTTPS API at a base URL with optional TLS pins,
// or a shared local folder. Only read, never written.

#include "reraderavi_protocole/wire/ids.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace reraderavi_protocole::wire {

struct ConnectionInfo {
  struct Http {
    std::string url;
    std::vector<std::string> tls_pins;
    std::optional<std::string> ntfy_url;
    bool operator==(const Http&) const = default;
  };
  struct RepertoireLocal {
    std::string chemin;
    bool operator==(const RepertoireLocal&) const = default;
  };
  std::variant<Http, RepertoireLocal> value;
  bool operator==(const ConnectionInfo&) const = default;
};

enum class ConnectionInfoError : std::uint8_t { Unreadable = 0, EmptyPath = 1, InvalidUrl = 2, InvalidPins = 3 };

std::string format_connection_info_error(ConnectionInfoError error);

// Reads the JSON text, then validates it.
std::expected<ConnectionInfo, ConnectionInfoError> parse_connection_json(std::string_view text);
std::expected<void, ConnectionInfoError> validate_connection_info(const ConnectionInfo& info);
// "https://" followed by a host (name, IPv4 digits or bracketed IPv6) and an
// optional port; no path, query, fragment, user information or trailing '/'.
bool validate_https_url(std::string_view text);

// A TLS pin: standard base64 of the 32-byte SHA-256 digest of a certificate's
// SubjectPublicKeyInfo, 44 characters.
std::optional<Bytes32> decode_tls_pin(std::string_view text);

}  // namespace reraderavi_protocole::wire
