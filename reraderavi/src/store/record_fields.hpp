/*
 * Lets stored records be decoded from either of two JSON shapes through one accessor set. A caller
 * opens the value once with the record's name and field count, then asks for each field by both
 * its position and its key. Only the form that was opened is consulted. Type errors are prefixed
 * with the record name so messages say which record failed.
 */
#pragma once

// Reading a stored record either as an object (by key) or as the array of its
// values in declaration order.

#include "velnari_commun/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reraderavi::detail {

namespace json = velnari_commun::json;
using json::JsonError;
using json::JsonResult;

// A record read either as an object (by key) or as an array (by position).
class RecordFields {
 public:
  // An array must have exactly field_count elements, so positional access later stays in range.
  // For example, a 3-field record given 2 elements fails with "longueur 2 invalide, attendu
  // <record> à 3 éléments". Any other JSON type is rejected, with its pointer added when it is not
  // empty.
  static JsonResult<RecordFields> open(const json::Value& value, std::string_view record, std::size_t field_count) {
    if (value.raw().is_object()) return RecordFields(record, *value.object(), std::nullopt);
    if (value.raw().is_array()) {
      auto array = *value.array();
      if (array.size() != field_count) {
        return std::unexpected(JsonError{"longueur " + std::to_string(array.size()) + " invalide, attendu " +
                                         std::string(record) + " à " + std::to_string(field_count) + " éléments"});
      }
      return RecordFields(record, std::nullopt, array);
    }
    return std::unexpected(JsonError{"type inattendu, attendu " + std::string(record) +
                                     (value.pointer().empty() ? "" : " : " + value.pointer())});
  }

  // In array form the key is ignored and the index chooses the field; in object form the index is
  // ignored and the key must be present.
  JsonResult<json::Value> field(std::size_t index, std::string_view key) const {
    if (array_) return array_->at(index);
    auto v = object_->required(key);
    if (!v) return std::unexpected(named(v.error()));
    return *v;
  }
  JsonResult<std::string> string(std::size_t index, std::string_view key) const {
    auto v = field(index, key);
    if (!v) return std::unexpected(v.error());
    auto s = v->string();
    if (!s) return std::unexpected(named(s.error()));
    return s;
  }
  JsonResult<bool> boolean(std::size_t index, std::string_view key) const {
    auto v = field(index, key);
    if (!v) return std::unexpected(v.error());
    auto b = v->boolean();
    if (!b) return std::unexpected(named(b.error()));
    return b;
  }
  JsonResult<std::int64_t> integer(std::size_t index, std::string_view key) const {
    auto v = field(index, key);
    if (!v) return std::unexpected(v.error());
    auto n = v->integer<std::int64_t>();
    if (!n) return std::unexpected(named(n.error()));
    return n;
  }
  JsonResult<json::Array> array(std::size_t index, std::string_view key) const {
    auto v = field(index, key);
    if (!v) return std::unexpected(v.error());
    auto a = v->array();
    if (!a) return std::unexpected(named(a.error()));
    return a;
  }
  // Absent (object form only) or null gives none.
  JsonResult<std::optional<std::string>> optional_string(std::size_t index, std::string_view key) const {
    std::optional<json::Value> v;
    if (array_) {
      v = array_->at(index);
    } else {
      auto o = object_->optional(key);
      if (!o) return std::unexpected(named(o.error()));
      v = *o;
    }
    // Array form cannot be "absent" since the length was checked, so only null gives none there.
    if (!v || v->is_null()) return std::optional<std::string>{};
    auto s = v->string();
    if (!s) return std::unexpected(named(s.error()));
    return std::optional<std::string>{std::move(*s)};
  }
  JsonError named(const JsonError& e) const { return JsonError{std::string(record_) + " : " + e.message}; }

 private:
  RecordFields(std::string_view record, std::optional<json::Object> object, std::optional<json::Array> array)
      : record_(record), object_(std::move(object)), array_(std::move(array)) {}

  // Holds only a view, so the string passed as record to open must outlive this object.
  std::string_view record_;
  std::optional<json::Object> object_;
  std::optional<json::Array> array_;
};

}  // namespace reraderavi::detail
