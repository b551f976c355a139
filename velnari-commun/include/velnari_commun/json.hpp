#pragma once

// Strict reading of JSON documents on top of nlohmann/json: exactly one value
// (white space around it allowed, nothing after it), every key seen so that a
// key given twice can fail the read, whole numbers checked against their range.

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velnari_commun::json {

using Json = nlohmann::ordered_json;

struct JsonError {
  std::string message;
  bool operator==(const JsonError&) const = default;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

// A parsed document and, for each of its objects, the keys that appeared more
// than once in it (the tree keeps the last value).
struct Document {
  Json value;
  std::map<const Json::object_t*, std::set<std::string, std::less<>>> repeated_keys;
  std::vector<Json> replaced;  // values a repeated key overwrote, kept so no object address is reused

  // Whether `key` was given more than once in `object`, an object of this document.
  bool repeated(const Json& object, std::string_view key) const;
};

std::expected<std::shared_ptr<const Document>, JsonError> parse_strict(std::string_view text);

class Object;
class Array;

class Value {
 public:
  Value(std::shared_ptr<const Document> doc, const Json* json, std::string pointer)
      : doc_(std::move(doc)), json_(json), pointer_(std::move(pointer)) {}

  JsonResult<Object> object() const;
  JsonResult<Array> array() const;
  JsonResult<std::string> string() const;
  JsonResult<bool> boolean() const;
  template <std::integral T>
  JsonResult<T> integer() const;
  bool is_null() const { return json_->is_null(); }

  const Json& raw() const { return *json_; }
  const std::string& pointer() const { return pointer_; }

 private:
  JsonResult<std::int64_t> signed_value(std::int64_t min, std::int64_t max) const;
  JsonResult<std::uint64_t> unsigned_value(std::uint64_t max) const;
  JsonError type_error(std::string_view expected) const;

  std::shared_ptr<const Document> doc_;
  const Json* json_;
  std::string pointer_;
};

class Object {
 public:
  Object(std::shared_ptr<const Document> doc, const Json* json, std::string pointer)
      : doc_(std::move(doc)), json_(json), pointer_(std::move(pointer)) {}

  // The whole document, which must be an object.
  static JsonResult<Object> root(std::shared_ptr<const Document> doc);
  // Parses and takes the root object in one step.
  static JsonResult<Object> parse(std::string_view text);

  // Present (null included) and given once; missing or repeated keys fail.
  JsonResult<Value> required(std::string_view key) const;
  // Missing or null gives no value; a repeated key fails.
  JsonResult<std::optional<Value>> optional(std::string_view key) const;
  bool contains(std::string_view key) const;

  JsonResult<std::string> string(std::string_view key) const;
  JsonResult<bool> boolean(std::string_view key) const;
  JsonResult<Object> object(std::string_view key) const;
  JsonResult<Array> array(std::string_view key) const;
  template <std::integral T>
  JsonResult<T> integer(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    return v->integer<T>();
  }
  JsonResult<std::optional<std::string>> optional_string(std::string_view key) const;
  template <std::integral T>
  JsonResult<std::optional<T>> optional_integer(std::string_view key) const {
    auto v = optional(key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<T>{};
    auto n = (*v)->integer<T>();
    if (!n) return std::unexpected(n.error());
    return std::optional<T>{*n};
  }

  // Refuses any key outside the list (for forms that do not skip unknown keys).
  JsonResult<void> only_keys(std::initializer_list<std::string_view> known) const;
  std::vector<std::string> keys() const;

  const Json& raw() const { return *json_; }
  const std::string& pointer() const { return pointer_; }

 private:
  std::string key_pointer(std::string_view key) const;

  std::shared_ptr<const Document> doc_;
  const Json* json_;
  std::string pointer_;
};

class Array {
 public:
  Array(std::shared_ptr<const Document> doc, const Json* json, std::string pointer)
      : doc_(std::move(doc)), json_(json), pointer_(std::move(pointer)) {}

  std::size_t size() const { return json_->size(); }
  Value at(std::size_t index) const;

  const Json& raw() const { return *json_; }

 private:
  std::shared_ptr<const Document> doc_;
  const Json* json_;
  std::string pointer_;
};

template <std::integral T>
JsonResult<T> Value::integer() const {
  if constexpr (std::is_signed_v<T>) {
    auto v = signed_value(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (!v) return std::unexpected(v.error());
    return static_cast<T>(*v);
  } else {
    auto v = unsigned_value(std::numeric_limits<T>::max());
    if (!v) return std::unexpected(v.error());
    return static_cast<T>(*v);
  }
}

// Compact text of a value (no spaces), as the writers of wire bodies need.
std::string dump_compact(const Json& value);
// Two-space indentation.
std::string dump_pretty(const Json& value);

}  // namespace velnari_commun::json
