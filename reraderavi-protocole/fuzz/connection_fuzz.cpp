// The connection description reader (parse_connection_json) and its URL rule
// (validate_https_url), both on the input as given. A URL the rule accepts
// holds only the characters the rule names and is one that libcurl, which the
// HTTPS client hands it to, reads with the same host and port and no path. An
// accepted description is valid and reads back the same from both its forms.

#include "reraderavi_protocole/wire/connection.hpp"

#include "connection_json.hpp"
#include "fuzz_check.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace reraderavi_protocole::wire;

bool rule_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '[' || c == ']' || c == '+';
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK) return "";
  std::string out(text);
  curl_free(text);
  return out;
}

void check_accepted_url(std::string_view url) {
  for (char c : url.substr(8)) FUZZ_CHECK(rule_character(c));
  // The rule allows a '+' before the port, which libcurl does not: that part is compared without it.
  std::string for_curl(url);
  const std::size_t plus = for_curl.rfind(":+");
  if (plus != std::string::npos) for_curl.erase(plus + 1, 1);
  const std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  FUZZ_CHECK(curl_url_set(parsed.get(), CURLUPART_URL, for_curl.c_str(), 0) == CURLUE_OK);
  FUZZ_CHECK(part(parsed.get(), CURLUPART_SCHEME) == "https");
  FUZZ_CHECK(part(parsed.get(), CURLUPART_PATH) == "/");
  FUZZ_CHECK(part(parsed.get(), CURLUPART_QUERY).empty() && part(parsed.get(), CURLUPART_USER).empty());
  // Host and port as the rule splits them, against libcurl's.
  const std::string_view authority = std::string_view(for_curl).substr(8);
  const std::size_t host_end = authority.front() == '[' ? authority.find(']') + 1 : authority.find(':');
  const std::string_view host = authority.substr(0, host_end);
  const std::string_view port = host_end < authority.size() ? authority.substr(host_end + 1) : std::string_view();
  // Compared as numbers: after a '+', the rule lets zeros lead the port.
  const std::string curl_port = part(parsed.get(), CURLUPART_PORT);
  FUZZ_CHECK(port.empty() == curl_port.empty());
  if (!port.empty()) FUZZ_CHECK(std::stoul(std::string(port)) == std::stoul(curl_port));
  const std::string curl_host = part(parsed.get(), CURLUPART_HOST);
  if (host.front() == '[') {
    FUZZ_CHECK(curl_host.size() > 2 && curl_host.front() == '[' && curl_host.back() == ']');
    std::array<unsigned char, 16> ours{};
    std::array<unsigned char, 16> theirs{};
    FUZZ_CHECK(inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), ours.data()) == 1);
    FUZZ_CHECK(inet_pton(AF_INET6, curl_host.substr(1, curl_host.size() - 2).c_str(), theirs.data()) == 1);
    FUZZ_CHECK(ours == theirs);
  } else {
    FUZZ_CHECK(std::ranges::equal(host, curl_host, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    }));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (validate_https_url(text)) check_accepted_url(text);

  const auto info = parse_connection_json(text);
  if (!info) return 0;
  FUZZ_CHECK(validate_connection_info(*info).has_value());
  if (const auto* http = std::get_if<ConnectionInfo::Http>(&info->value)) {
    check_accepted_url(http->url);
    if (http->ntfy_url) check_accepted_url(*http->ntfy_url);
  }
  for (const bool array_form : {false, true}) {
    const auto again = parse_connection_json(protocole_fuzz::connection_text(*info, array_form));
    FUZZ_CHECK(again && *again == *info);
  }
  return 0;
}
