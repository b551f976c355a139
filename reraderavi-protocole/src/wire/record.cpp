/*
 * Opens one wire structure from a parsed JSON value, in object form or array form, and serves
 * typed reads of its fields by key. open checks the shape once and keeps the key list. field then
 * maps a key to the object member of that name, or to the array element at the key's position in
 * the list. The typed readers all go through field or optional_field. parse_body produces the root
 * value that records are opened from.
 */
#include "wire/record.hpp"

#include "velnari_commun/secure_buffer.hpp"

namespace reraderavi_protocole::wire::detail {
namespace {

using velnari_commun::json::JsonError;

// An empty JSON pointer stands for the root. Error texts end with this location so the failing
// place is named.
std::string location(const std::string& pointer) { return pointer.empty() ? " (racine)" : " : " + pointer; }

std::string struct_with_count(std::string_view name, std::size_t count) {
  return "struct " + std::string(name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

}  // namespace

WireResult<Record> Record::open(const Value& value, std::string_view name,
                                std::initializer_list<std::string_view> keys) {
  // The keys are kept as views, so the characters they point to must outlive the Record. The
  // literal lists passed by callers do.
  std::vector<std::string_view> key_list(keys);
  if (value.raw().is_object()) {
    auto object = value.object();
    if (!object) return std::unexpected(object.error());
    // In object form every key present must appear in the list. Any key not listed fails the whole
    // structure, and the location is added to the message.
    auto known = object->only_keys(keys);
    if (!known) return std::unexpected(JsonError{known.error().message + location(value.pointer())});
    return Record(std::move(*object), std::nullopt, std::move(key_list));
  }
  if (value.raw().is_array()) {
    auto array = value.array();
    if (!array) return std::unexpected(array.error());
    // In array form the length must equal the key count. A two-key struct given three elements
    // fails, and the message says "with 2 elements".
    if (array->size() != key_list.size())
      return std::unexpected(JsonError{"longueur de tableau invalide (" + std::to_string(array->size()) +
                                       "), attendu " + struct_with_count(name, key_list.size()) +
                                       location(value.pointer())});
    return Record(std::nullopt, std::move(*array), std::move(key_list));
  }
  return std::unexpected(
      JsonError{"type inattendu, attendu struct " + std::string(name) + location(value.pointer())});
}

WireResult<Value> Record::field(std::string_view key) const {
  if (object_) return object_->required(key);
  // In array form a key's position in the list given to open is its index, so with keys { "a", "b"
  // }, "b" is read from element 1. A key not in the list is reported as missing.
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == key) return array_->at(i);
  return std::unexpected(JsonError{"champ manquant : " + std::string(key)});
}

WireResult<std::optional<Value>> Record::optional_field(std::string_view key) const {
  if (object_) return object_->optional(key);
  auto v = field(key);
  if (!v) return std::unexpected(v.error());
  // In array form every position exists, so the only way to mark a field absent is null.
  if (v->is_null()) return std::optional<Value>{};
  return std::optional<Value>{std::move(*v)};
}

WireResult<std::string> Record::string(std::string_view key) const {
  auto v = field(key);
  if (!v) return std::unexpected(v.error());
  return v->string();
}

WireResult<bool> Record::boolean(std::string_view key) const {
  auto v = field(key);
  if (!v) return std::unexpected(v.error());
  return v->boolean();
}

WireResult<std::optional<std::string>> Record::optional_string(std::string_view key) const {
  auto v = optional_field(key);
  if (!v) return std::unexpected(v.error());
  // An absent value stays absent, but a present value that is not a string is an error.
  if (!*v) return std::optional<std::string>{};
  auto s = (*v)->string();
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>{std::move(*s)};
}

WireResult<Value> parse_body(std::span<const std::uint8_t> body) {
  std::string_view text = velnari_commun::as_text(body);
  // The JSON library skips a byte-order mark; the wire format allows only white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(JsonError{"JSON invalide"});
  auto doc = velnari_commun::json::parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  // The root pointer is taken before the document handle is moved. The document sits behind that
  // handle, so it stays where root points after the move.
  const auto* root = &(*doc)->value;
  return Value(std::move(*doc), root, "");
}

}  // namespace reraderavi_protocole::wire::detail
