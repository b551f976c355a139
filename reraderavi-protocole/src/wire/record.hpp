#pragma once

// Reading of one structure of the wire format: a JSON object holding exactly
// the structure's keys, or an array holding its values in declaration order.

#include "reraderavi_protocole/wire/types.hpp"

#include <initializer_list>
#include <string_view>
#include <vector>

namespace reraderavi_protocole::wire::detail {

using velnari_commun::json::Value;

class Record {
 public:
  static WireResult<Record> open(const Value& value, std::string_view name, std::initializer_list<std::string_view> keys);

  WireResult<Value> field(std::string_view key) const;
  // Missing or null: absent.
  WireResult<std::optional<Value>> optional_field(std::string_view key) const;

  WireResult<std::string> string(std::string_view key) const;
  WireResult<bool> boolean(std::string_view key) const;
  WireResult<std::optional<std::string>> optional_string(std::string_view key) const;
  template <std::integral T>
  WireResult<T> integer(std::string_view key) const {
    auto v = field(key);
    if (!v) return std::unexpected(v.error());
    return v->integer<T>();
  }

 private:
  Record(std::optional<velnari_commun::json::Object> object, std::optional<velnari_commun::json::Array> array,
         std::vector<std::string_view> keys)
      : object_(std::move(object)), array_(std::move(array)), keys_(std::move(keys)) {}

  std::optional<velnari_commun::json::Object> object_;
  std::optional<velnari_commun::json::Array> array_;
  std::vector<std::string_view> keys_;
};

// Parses a whole body: one JSON value, white space around it allowed.
WireResult<Value> parse_body(std::span<const std::uint8_t> body);

// Reads every element of an array-valued field with `read_one`.
template <class T, class F>
WireResult<std::vector<T>> read_list(const WireResult<Value>& field, F read_one) {
  if (!field) return std::unexpected(field.error());
  auto array = field->array();
  if (!array) return std::unexpected(array.error());
  std::vector<T> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto item = read_one(array->at(i));
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace reraderavi_protocole::wire::detail
