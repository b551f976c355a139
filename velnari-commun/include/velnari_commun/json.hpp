#pragma once

// Strict reading of JSON documents on top of nlohmann/json: exactly one value
// (white space around it allowed, nothing after it, no byte-order mark), every
// key seen so that a key given twice can fail the read, whole numbers checked
// against their range. The strings of a parsed tree are wiped when it goes.

#include "velnari_commun/secure_buffer.hpp"
#include "velnari_commun/try.hpp"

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

  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  // Wipes the strings: decrypted stores are read through here.
  ~Document();
};

// The one entry point of every reader.
std::expected<std::shared_ptr<const Document>, JsonError> parse_strict(std::string_view text);

class Object;
class Array;

class Value {
 public:
  Value(std::shared_ptr<const Document> doc, const Json* json, std::string pointer)
      : doc_(std::move(doc)), json_(json), pointer_(std::move(pointer)) {}

  // Parses and takes the root value, whatever its type.
  static JsonResult<Value> parse(std::string_view text);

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
    VELNARI_TRY(v, required(key));
    return v.integer<T>();
  }
  JsonResult<std::optional<std::string>> optional_string(std::string_view key) const;
  template <std::integral T>
  JsonResult<std::optional<T>> optional_integer(std::string_view key) const {
    VELNARI_TRY(v, optional(key));
    if (!v) return std::optional<T>{};
    VELNARI_TRY(n, v->integer<T>());
    return std::optional<T>{n};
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
    VELNARI_TRY(v, signed_value(std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    return static_cast<T>(v);
  } else {
    VELNARI_TRY(v, unsigned_value(std::numeric_limits<T>::max()));
    return static_cast<T>(v);
  }
}

// Where a record comes from. Wire: a structure of the server API (answers,
// connection description, server information), which refuses keys it does not
// define and locates its errors by JSON pointer. Stored: a local file, which
// skips such keys and prefixes its errors with the record's name.
enum class RecordForm { Wire, Stored };

// One structure read either as an object (by key) or as the array of its
// values in declaration order (by position).
class Record {
 public:
  // `name` as the error texts give it ("struct ErrorBody"); `keys` in declaration order.
  static JsonResult<Record> open(const Value& value, std::string_view name,
                                 std::initializer_list<std::string_view> keys, RecordForm form);

  // Present (null included) and given once.
  JsonResult<Value> field(std::string_view key) const;
  // Missing or null gives none.
  JsonResult<std::optional<Value>> optional_field(std::string_view key) const;

  JsonResult<std::string> string(std::string_view key) const;
  JsonResult<bool> boolean(std::string_view key) const;
  JsonResult<Array> array(std::string_view key) const;
  JsonResult<std::optional<std::string>> optional_string(std::string_view key) const;
  template <std::integral T>
  JsonResult<T> integer(std::string_view key) const {
    VELNARI_TRY(v, field(key));
    return own(v.integer<T>());
  }
  // Every element of an array-valued field, through `read_one`, whose errors pass as they are.
  template <class T, class F>
  JsonResult<std::vector<T>> list(std::string_view key, F read_one) const {
    VELNARI_TRY(items, array(key));
    std::vector<T> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      VELNARI_TRY(item, read_one(items.at(i)));
      out.push_back(std::move(item));
    }
    return out;
  }

  // An error met inside this record, worded as the record's own.
  JsonError named(JsonError error) const;

 private:
  Record(RecordForm form, std::string_view name, std::optional<Object> object, std::optional<Array> array,
         std::initializer_list<std::string_view> keys)
      : form_(form), name_(name), object_(std::move(object)), array_(std::move(array)), keys_(keys) {}

  template <class T>
  JsonResult<T> own(JsonResult<T> result) const {
    if (!result) return std::unexpected(named(std::move(result).error()));
    return result;
  }

  RecordForm form_;
  std::string_view name_;
  std::optional<Object> object_;
  std::optional<Array> array_;
  std::vector<std::string_view> keys_;
};

// The library's text of a value, or an error where the library would throw (a
// string that is not UTF-8). indent > 0: that many spaces per level; otherwise
// the compact text. Text is std::string, or SecretText for values that hold
// secrets: the text is then written straight into a buffer wiped on release.
template <class Text = std::string>
JsonResult<Text> dump(const Json& value, int indent = -1);

// Overwrites every string of the tree (keys apart) with zeros, before it goes.
void wipe_strings(Json& value) noexcept;

}  // namespace velnari_commun::json
