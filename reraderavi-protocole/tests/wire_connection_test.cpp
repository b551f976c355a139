/*
 * Tests the rules for a server's connection description. validate_https_url accepts only a bare
 * https origin and returns a bool. parse_connection_json reads the http or repertoire_local form
 * from JSON text, given either as an object or as a positional array. validate_connection_info
 * checks a ConnectionInfo that is already built. Input of the wrong shape, such as a bad type, a
 * stray or duplicate key, or a trailing value, comes back as Unreadable. Well-shaped values that
 * break a rule give InvalidUrl, InvalidPins or EmptyPath.
 */
#include "reraderavi_protocole/wire/connection.hpp"

#include <gtest/gtest.h>

#include <string>

namespace reraderavi_protocole::wire {
namespace {

// The value is valid only at full length; http_short_pin drops its first character to get a pin
// that must be refused.
const std::string kPin = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";  // 32 zero bytes

// A URL with the result validate_https_url must give for it.
struct UrlCase {
  std::string url;
  bool valid;
};

// Lets gtest show the URL itself, not the struct's bytes, when a case fails.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }

class HttpsUrlRule : public ::testing::TestWithParam<UrlCase> {};

TEST_P(HttpsUrlRule, ValidatesAuthorityOnly) {
  EXPECT_EQ(validate_https_url(GetParam().url), GetParam().valid) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpsUrlRule,
    ::testing::Values(UrlCase{"https://example.org", true}, UrlCase{"https://Mail.Example-1.ORG", true},
                      UrlCase{"https://127.0.0.1", true}, UrlCase{"https://h:1", true},
                      UrlCase{"https://h:65535", true}, UrlCase{"https://h:+443", true}, UrlCase{"https://[::1]", true},
                      UrlCase{"https://[2001:db8::1]:8443", true}, UrlCase{"https://[::ffff:192.0.2.1]", true},
                      UrlCase{"https://example.org/", false}, UrlCase{"https://example.org/api", false},
                      UrlCase{"https://example.org?q", false}, UrlCase{"https://example.org#f", false},
                      UrlCase{"https://user@example.org", false}, UrlCase{"https://exa mple.org", false},
                      UrlCase{"http://example.org", false}, UrlCase{"HTTPS://example.org", false},
                      UrlCase{"https://", false}, UrlCase{"example.org", false}, UrlCase{" https://example.org", false},
                      UrlCase{"https://h:0", false}, UrlCase{"https://h:65536", false},
                      UrlCase{"https://h:0443", false}, UrlCase{"https://h:", false}, UrlCase{"https://h:https", false},
                      UrlCase{"https://h:+", false}, UrlCase{"https://h:1:2", false},
                      UrlCase{"https://h:99999999999999999999", false}, UrlCase{"https://:443", false},
                      UrlCase{"https://[127.0.0.1]", false}, UrlCase{"https://[::1", false},
                      UrlCase{"https://[::1]x", false}, UrlCase{"https://[::1]:", false},
                      UrlCase{"https://[fe80::1%eth0]", false}, UrlCase{"https://ex_ample.org", false},
                      UrlCase{"https://ex%41mple.org", false}, UrlCase{"https://exämple.org", false},
                      // inet_pton stops at a NUL: what follows it was once left unchecked.
                      UrlCase{std::string("https://[::1\0]", 14), false},
                      UrlCase{std::string("https://[::1\0garbage]:443", 25), false},
                      // Numbers the HTTP layer reads as another IPv4 address than the text shows.
                      UrlCase{"https://1", false}, UrlCase{"https://127.1", false}, UrlCase{"https://010.0.0.1", false},
                      UrlCase{"https://0x7f.0.0.1", false}, UrlCase{"https://4294967295:443", false},
                      UrlCase{"https://1.2.3.04", false}, UrlCase{"https://1.2.3.999", false},
                      UrlCase{"https://0.0.0.0", true}, UrlCase{"https://255.255.255.255:443", true},
                      UrlCase{"https://a.1", true}, UrlCase{"https://1.a", true}, UrlCase{"https://0x", true},
                      UrlCase{"https://1.2.3.4.5", true}));

// Optional error is the expected result; an empty value means the text must parse and validate.
struct JsonCase {
  const char* name;
  std::string text;
  std::optional<ConnectionInfoError> error;  // none: valid
};

// Besides printing, the name is reused by the generator at the end of the instantiation as the
// test's suffix, so each name must be a valid gtest identifier.
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class ConnectionJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(ConnectionJson, ReadsAndValidates) {
  const auto& c = GetParam();
  auto info = parse_connection_json(c.text);
  if (!c.error) {
    EXPECT_TRUE(info.has_value()) << c.text;
  } else {
    // ASSERT stops the case here, so error() below is only read when the parse actually failed.
    ASSERT_FALSE(info.has_value()) << c.text;
    EXPECT_EQ(info.error(), *c.error);
  }
}

using E = ConnectionInfoError;

// From the cases: the type must be exactly "http" or "repertoire_local", wherever it sits among
// the keys. The http form needs url and tls_pins, may have ntfy_url (null allowed), and takes at
// most 4 pins. A pin that is not a string is Unreadable, while a string of the wrong size is
// InvalidPins. The url is judged before the pins, and ntfy_url follows the same https rule. The
// array form is positional, and the http array needs all four slots. Blank local paths, including
// tab, newline and carriage return, are EmptyPath. Whitespace around the JSON is allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionJson,
    ::testing::Values(
        JsonCase{"http_minimal", R"({"type":"http","url":"https://h","tls_pins":[]})", std::nullopt},
        JsonCase{"type_last", R"({"url":"https://h","tls_pins":[],"type":"http"})", std::nullopt},
        JsonCase{"http_ntfy_null", R"({"type":"http","url":"https://h","tls_pins":[],"ntfy_url":null})", std::nullopt},
        JsonCase{"http_four_pins",
                 R"({"type":"http","url":"https://h","tls_pins":[")" + kPin + "\",\"" + kPin + "\",\"" + kPin +
                     "\",\"" + kPin + "\"]}",
                 std::nullopt},
        JsonCase{"http_five_pins",
                 R"({"type":"http","url":"https://h","tls_pins":[")" + kPin + "\",\"" + kPin + "\",\"" + kPin +
                     "\",\"" + kPin + "\",\"" + kPin + "\"]}",
                 E::InvalidPins},
        JsonCase{"http_short_pin", R"({"type":"http","url":"https://h","tls_pins":[")" + kPin.substr(1) + "\"]}",
                 E::InvalidPins},
        JsonCase{"http_pin_not_string", R"({"type":"http","url":"https://h","tls_pins":[1]})", E::Unreadable},
        JsonCase{"http_no_pins_key", R"({"type":"http","url":"https://h"})", E::Unreadable},
        JsonCase{"http_with_chemin", R"({"type":"http","url":"https://h","tls_pins":[],"chemin":"/x"})", E::Unreadable},
        JsonCase{"http_duplicate_url", R"({"type":"http","url":"https://h","url":"https://h","tls_pins":[]})",
                 E::Unreadable},
        JsonCase{"http_duplicate_type", R"({"type":"http","type":"http","url":"https://h","tls_pins":[]})",
                 E::Unreadable},
        JsonCase{"http_bad_url", R"({"type":"http","url":"https://h/","tls_pins":[]})", E::InvalidUrl},
        JsonCase{"http_bad_ntfy", R"({"type":"http","url":"https://h","tls_pins":[],"ntfy_url":"http://n"})",
                 E::InvalidUrl},
        JsonCase{"http_bad_url_before_pins", R"({"type":"http","url":"x","tls_pins":["x","x","x","x","x"]})",
                 E::InvalidUrl},
        JsonCase{"http_url_number", R"({"type":"http","url":5,"tls_pins":[]})", E::Unreadable},
        JsonCase{"http_nul_in_ipv6", R"({"type":"http","url":"https://[::1\u0000]","tls_pins":[]})", E::InvalidUrl},
        JsonCase{"local_ok", R"({"type":"repertoire_local","chemin":" /srv/partage "})", std::nullopt},
        JsonCase{"local_empty", R"({"type":"repertoire_local","chemin":""})", E::EmptyPath},
        JsonCase{"local_blank", R"({"type":"repertoire_local","chemin":" \t\n\r "})", E::EmptyPath},
        JsonCase{"local_with_url", R"({"type":"repertoire_local","chemin":"/x","url":"https://h"})", E::Unreadable},
        JsonCase{"type_capitals", R"({"type":"HTTP","url":"https://h","tls_pins":[]})", E::Unreadable},
        JsonCase{"type_local", R"({"type":"local","chemin":"/x"})", E::Unreadable},
        JsonCase{"type_missing", R"({"url":"https://h","tls_pins":[]})", E::Unreadable},
        JsonCase{"type_number", R"({"type":1,"chemin":"/x"})", E::Unreadable},
        JsonCase{"array_http", R"(["http","https://h",[],null])", std::nullopt},
        JsonCase{"array_local", R"(["repertoire_local","/x"])", std::nullopt},
        JsonCase{"array_http_short", R"(["http","https://h",[]])", E::Unreadable},
        JsonCase{"array_empty", R"([])", E::Unreadable}, JsonCase{"not_json", "http", E::Unreadable},
        JsonCase{"trailing_value", R"({"type":"repertoire_local","chemin":"/x"} 1)", E::Unreadable},
        JsonCase{"white_space_around", " \n{\"type\":\"repertoire_local\",\"chemin\":\"/x\"}\n ", std::nullopt}),
    [](const ::testing::TestParamInfo<JsonCase>& tested) { return std::string(tested.param.name); });

TEST(ConnectionJson, KeepsTheValues) {
  // Keys in any order still give the same struct. The port ":443" and ntfy_url are kept as
  // written, not normalised.
  auto info = parse_connection_json(R"({"ntfy_url":"https://n:8","tls_pins":[")" + kPin +
                                    R"("],"url":"https://h:443","type":"http"})");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, (ConnectionInfo{ConnectionInfo::Http{"https://h:443", {kPin}, "https://n:8"}}));

  auto local = parse_connection_json(R"({"type":"repertoire_local","chemin":"  /srv/a  "})");
  ASSERT_TRUE(local.has_value());
  // The path is kept with its surrounding spaces; blankness is only checked, never trimmed away.
  EXPECT_EQ(std::get<ConnectionInfo::RepertoireLocal>(local->value).chemin, "  /srv/a  ");
}

TEST(ConnectionInfoValidation, ChecksInOrder) {
  // The validator works on structs built directly, so pins and ntfy_url are checked even without
  // going through the JSON reader.
  EXPECT_TRUE(validate_connection_info({ConnectionInfo::Http{"https://h", {}, std::nullopt}}).has_value());
  EXPECT_EQ(validate_connection_info({ConnectionInfo::Http{"https://h", {kPin, "bad"}, std::nullopt}}).error(),
            E::InvalidPins);
  EXPECT_EQ(validate_connection_info({ConnectionInfo::Http{"https://h", {}, "https://n/"}}).error(), E::InvalidUrl);
  // U+3000 ideographic space counts as blank here, so the blank test reaches beyond ASCII white
  // space. One visible character is enough for a valid path.
  EXPECT_EQ(validate_connection_info({ConnectionInfo::RepertoireLocal{"\u3000\t"}}).error(), E::EmptyPath);
  EXPECT_TRUE(validate_connection_info({ConnectionInfo::RepertoireLocal{"a"}}).has_value());
}

TEST(ConnectionInfoValidation, FrenchTexts) {
  // The French texts are fixed exactly, because ServerInfo errors append them after their own
  // prefix.
  EXPECT_EQ(format_connection_info_error(E::Unreadable), "connection_json illisible ou de forme inconnue");
  EXPECT_EQ(format_connection_info_error(E::EmptyPath), "chemin du dossier local vide");
  EXPECT_EQ(format_connection_info_error(E::InvalidUrl),
            "URL invalide : https obligatoire, hôte requis, port optionnel, sans chemin ni barre finale");
  EXPECT_EQ(format_connection_info_error(E::InvalidPins), "épingles TLS invalides : 0 à 4 valeurs base64 de 32 octets");
}

}  // namespace
}  // namespace reraderavi_protocole::wire
