/*
 * Turns document errors into French user text, keeps the first code points of a text, and converts
 * 16-byte document identifiers to and from text. New identifiers are 16 random bytes written by
 * the wire identifier formatter. Parsing drops every dash, then requires exactly 32 hex digits in
 * either case and pairs them high digit first.
 */
#include "reraderavi/documents/public_key.hpp"

#include "reraderavi_protocole/wire/ids.hpp"
#include "velnari_commun/random.hpp"
#include "velnari_commun/unicode.hpp"

namespace reraderavi {
namespace {

// Gives the digit's value in either case, or -1 for any other character; the parser treats -1 as a
// refusal of the whole identifier.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string format_document_error(const DocumentError& error) {
  switch (error.kind) {
    case DocumentError::Kind::WrongKeyPassword: return "mot de passe de la clé de chiffrement incorrect";
    case DocumentError::Kind::NamesRequired: return "prénom et nom requis";
    case DocumentError::Kind::RoleRequired: return "rôle requis";
    case DocumentError::Kind::Signature:
      return "erreur de signature : " + std::string(rsa_core::format_rsa_core_error(error.rsa));
  }
  return {};
}

// Counts Unicode code points, not bytes: count 2 on "héllo" gives "hé". Text with at most count
// points comes back unchanged.
std::string first_chars(std::string_view text, std::size_t count) {
  auto points = velnari_commun::utf8_code_points(text);
  if (!points) {
    // Ill-formed input: count one scalar per replacement, as a lossy decoder would.
    return first_chars(velnari_commun::utf8_lossy(text), count);
  }
  if (points->size() <= count) return std::string(text);
  return velnari_commun::utf8_encode(std::u32string_view(*points).substr(0, count));
}

std::string strip_dashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '-') out += c;
  return out;
}

std::string document_id_text(const DocumentId& id) { return reraderavi_protocole::wire::id_to_uuid_text(id); }

std::string new_document_id() { return document_id_text(velnari_commun::random_array<16>()); }

std::optional<DocumentId> parse_document_id(std::string_view text) {
  const std::string digits = strip_dashes(text);
  // Dashes may appear anywhere and in any number, so 32 digits parse with or without the UUID
  // dashes; 31 or 33 digits do not.
  if (digits.size() != 32) return std::nullopt;
  DocumentId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    int high = hex_digit(digits[2 * i]);
    int low = hex_digit(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Two digits make one byte, high digit first: "a7" gives 10*16+7 = 167.
    id[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return id;
}

}  // namespace reraderavi
