/*
 * Reads and checks the JSON that says how to reach a peer: either an HTTPS server with up to four
 * TLS pins and an optional second HTTPS URL, or a local folder path. parse_connection_json first
 * parses the text and finds the tag, which is the "type" key of an object or element 0 of an
 * array. It then reads the fields of the matching variant and runs validate_connection_info.
 * validate_https_url accepts only a bare https authority: a host name, a dotted-decimal IPv4
 * address or a bracketed IPv6 address, with an optional port. format_connection_info_error maps
 * each failure kind to its fixed message.
 */
#include "reraderavi_protocole/wire/connection.hpp"

#include "velnari_commun/base64.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_commun/json.hpp"
#include "velnari_commun/unicode.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace reraderavi_protocole::wire {
namespace {

using velnari_commun::json::Record;
using velnari_commun::json::RecordForm;
using velnari_commun::json::Value;

// These messages are indexed by the numeric value of ConnectionInfoError, so their order has to
// follow the enumerators.
constexpr std::array<std::string_view, 4> kTexts = {
    "connection_json illisible ou de forme inconnue",
    "chemin du dossier local vide",
    "URL invalide : https obligatoire, hôte requis, port optionnel, sans chemin ni barre finale",
    "épingles TLS invalides : 0 à 4 valeurs base64 de 32 octets",
};

// Allows letters, digits, '-' and '.'. Where the dots fall and what the parts hold is judged later
// by valid_host_name_or_ipv4.
bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Not empty, no leading '0', one optional '+', decimal digits, 1 to 65535.
bool valid_port(std::string_view port) {
  // A leading '0' is refused before the sign is stripped, so "0" and "080" fail here. "+0" gets
  // past this line and is refused at the end by value >= 1.
  if (port.empty() || port.front() == '0') return false;
  if (port.front() == '+') port.remove_prefix(1);
  if (port.empty()) return false;
  std::uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // The limit is checked after each digit, so value never exceeds 655359 and cannot wrap. "443"
    // goes 4, 44, 443 and passes; "65536" stops at its last digit.
    if (value > 65535) return false;
  }
  return value >= 1;
}

// Hexadecimal digits, ':' and '.' only: inet_pton reads a C string, which would
// end at a NUL and leave the rest of the text unchecked.
bool valid_ipv6(std::string_view text) {
  const bool ipv6_characters = std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
  std::string copy(text);
  unsigned char out[16];
  // Both the character test and inet_pton must pass. '.' is allowed for addresses that end in
  // dotted IPv4 form, such as ::ffff:1.2.3.4.
  return ipv6_characters && inet_pton(AF_INET6, copy.c_str(), out) == 1;
}

bool all_digits(std::string_view text, int base) {
  // Empty text is never a number, so "0x" alone, or an empty part between two dots, is not
  // numeric.
  return !text.empty() && std::ranges::all_of(text, [base](char c) {
    return (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
  });
}

// A number as the HTTP layer's IPv4 reader takes one: decimal, octal after a 0, hexadecimal after 0x.
bool ipv4_number(std::string_view part) {
  // An octal form such as "010" needs no branch of its own. Its digits pass the decimal test, so
  // it still counts as a number and is then refused by the dotted-decimal rule.
  if (part.starts_with("0x") || part.starts_with("0X")) return all_digits(part.substr(2), 16);
  return all_digits(part, 10);
}

// A name, or an IPv4 address in dotted decimal. The HTTP layer reads one to
// four numbers of any base as an address ("1", "127.1", "010.0.0.1" reach
// 0.0.0.1, 127.0.0.1 and 8.0.0.1): those forms are refused, so that the
// address shown is the address reached.
bool valid_host_name_or_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  // Splits on every dot and keeps empty pieces: "a..b" gives three parts. When find returns npos,
  // substr takes the rest of the text.
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // If there are more than four parts, or any part is not a number in some base, the text is taken
  // as a name and accepted. "example.org" passes because "org" is not numeric; "1.2.3.4.5" passes
  // because it has five parts.
  if (parts.size() > 4 || !std::ranges::all_of(parts, ipv4_number)) return true;
  return parts.size() == 4 && std::ranges::all_of(parts, [](std::string_view part) {
           return part.size() <= 3 && all_digits(part, 10) && (part.size() == 1 || part.front() != '0') &&
                  std::stoi(std::string(part)) <= 255;
         });
}

std::optional<ConnectionInfo> read_http(const Value& root) {
  // "type" comes first in the key list, so in the array form it lines up with element 0, which
  // read_connection took as the tag.
  auto r = Record::open(root, "struct Http", {"type", "url", "tls_pins", "ntfy_url"}, RecordForm::Wire);
  if (!r) return std::nullopt;
  auto url = r->string("url");
  auto ntfy = r->optional_string("ntfy_url");
  auto pins = r->list<std::string>("tls_pins", [](const Value& v) { return v.string(); });
  // All three fields are read before any is checked. A failure in any of them makes the whole text
  // unreadable, without naming the field.
  if (!url || !ntfy || !pins) return std::nullopt;
  return ConnectionInfo{ConnectionInfo::Http{std::move(*url), std::move(*pins), std::move(*ntfy)}};
}

std::optional<ConnectionInfo> read_repertoire_local(const Value& root) {
  auto r = Record::open(root, "struct RepertoireLocal", {"type", "chemin"}, RecordForm::Wire);
  if (!r) return std::nullopt;
  auto chemin = r->string("chemin");
  if (!chemin) return std::nullopt;
  return ConnectionInfo{ConnectionInfo::RepertoireLocal{std::move(*chemin)}};
}

std::optional<ConnectionInfo> read_connection(std::string_view text) {
  auto root = Value::parse(text);
  if (!root) return std::nullopt;
  // The tag is the "type" key of the object, or the first element of the array form.
  std::optional<Value> tag;
  if (root->raw().is_object()) {
    auto obj = root->object();
    if (!obj) return std::nullopt;
    auto t = obj->required("type");
    if (!t) return std::nullopt;
    tag = *t;
  } else if (root->raw().is_array() && !root->raw().empty()) {
    tag = root->array()->at(0);
  } else {
    // Any other root, such as an empty array, a string or a number, is unreadable.
    return std::nullopt;
  }
  auto type = tag->string();
  if (!type) return std::nullopt;
  if (*type == "http") return read_http(*root);
  if (*type == "repertoire_local") return read_repertoire_local(*root);
  // An unknown tag also counts as unreadable, not as an error of its own.
  return std::nullopt;
}

}  // namespace

std::string format_connection_info_error(ConnectionInfoError error) {
  return std::string(kTexts[static_cast<std::size_t>(error)]);
}

bool validate_https_url(std::string_view text) {
  constexpr std::string_view scheme = "https://";
  // The scheme must match in lower case, and something must follow it, so the front() calls below
  // always have a character to read.
  if (!text.starts_with(scheme) || text.size() == scheme.size()) return false;
  std::string_view authority = text.substr(scheme.size());
  if (authority.find_first_of("/?#@ ") != std::string_view::npos) return false;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    if (!valid_ipv6(authority.substr(1, close - 1))) return false;
    std::string_view rest = authority.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && valid_port(rest.substr(1));
  }
  // Only the first ':' separates host from port. A second colon ends up in the port text and fails
  // its digit check, and an unbracketed IPv6 address leaves an empty host.
  auto colon = authority.find(':');
  std::string_view host = authority.substr(0, colon);
  if (host.empty()) return false;
  for (char c : host)
    if (!is_host_char(c)) return false;
  if (!valid_host_name_or_ipv4(host)) return false;
  return colon == std::string_view::npos || valid_port(authority.substr(colon + 1));
}

std::expected<void, ConnectionInfoError> validate_connection_info(const ConnectionInfo& info) {
  // A local folder needs only a path with at least one non-white-space character. Any other
  // alternative is read as Http.
  if (const auto* local = std::get_if<ConnectionInfo::RepertoireLocal>(&info.value)) {
    if (!velnari_commun::has_non_white_space(local->chemin)) return std::unexpected(ConnectionInfoError::EmptyPath);
    return {};
  }
  const auto& http = std::get<ConnectionInfo::Http>(info.value);
  // Checks stop at the first failure, in this order: the main URL, the optional ntfy URL under the
  // same https rules, the pin count, then each pin.
  if (!validate_https_url(http.url)) return std::unexpected(ConnectionInfoError::InvalidUrl);
  if (http.ntfy_url && !validate_https_url(*http.ntfy_url)) return std::unexpected(ConnectionInfoError::InvalidUrl);
  if (http.tls_pins.size() > 4) return std::unexpected(ConnectionInfoError::InvalidPins);
  for (const auto& pin : http.tls_pins)
    if (!decode_tls_pin(pin)) return std::unexpected(ConnectionInfoError::InvalidPins);
  return {};
}

std::expected<ConnectionInfo, ConnectionInfoError> parse_connection_json(std::string_view text) {
  auto info = read_connection(text);
  if (!info) return std::unexpected(ConnectionInfoError::Unreadable);
  auto valid = validate_connection_info(*info);
  if (!valid) return std::unexpected(valid.error());
  return std::move(*info);
}

std::optional<Bytes32> decode_tls_pin(std::string_view text) {
  // Padded base64 of 32 bytes is 10 full 3-byte groups plus 2 bytes, giving 11 groups of 4
  // characters: 44 in all, ending in '='. The decoded size is still checked, because 31 or 33
  // bytes also encode to 44 characters.
  if (text.size() != 44) return std::nullopt;
  auto bytes = velnari_commun::base64_decode(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Bytes32 pin{};
  std::copy(bytes->begin(), bytes->end(), pin.begin());
  return pin;
}

}  // namespace reraderavi_protocole::wire
