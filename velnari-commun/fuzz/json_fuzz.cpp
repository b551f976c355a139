// Strict JSON reading: parse_strict on the input as given, then the typed
// accessors over every node it accepted, then a write and read back.

#include "velnari_commun/json.hpp"

#include "fuzz_check.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace {

using namespace velnari_commun::json;

// Deeper trees are parsed, but walked only down to here and neither written
// back nor compared: the walk, nlohmann's writer and its comparison recurse once per level.
constexpr int kMaxCheckedDepth = 200;

std::string escape_segment(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

// integer<T>() succeeds exactly for whole numbers within T's range, with their value.
template <class T>
void check_integer(const Value& v) {
  const Json& raw = v.raw();
  const auto got = v.integer<T>();
  bool whole = false;
  __int128 value = 0;
  if (raw.is_number_unsigned()) {
    whole = true;
    value = raw.get<std::uint64_t>();
  } else if (raw.is_number_integer()) {
    whole = true;
    value = raw.get<std::int64_t>();
  }
  const bool in_range = whole && value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
  FUZZ_CHECK(got.has_value() == in_range);
  if (got) FUZZ_CHECK(static_cast<__int128>(*got) == value);
}

// Returns the depth reached below `v`, or more than kMaxCheckedDepth when the walk stopped there.
int walk(const Value& v, int depth) {
  if (depth > kMaxCheckedDepth) return depth;
  const Json& raw = v.raw();
  FUZZ_CHECK(v.object().has_value() == raw.is_object());
  FUZZ_CHECK(v.array().has_value() == raw.is_array());
  FUZZ_CHECK(v.string().has_value() == raw.is_string());
  FUZZ_CHECK(v.boolean().has_value() == raw.is_boolean());
  FUZZ_CHECK(v.is_null() == raw.is_null());
  check_integer<std::int8_t>(v);
  check_integer<std::uint8_t>(v);
  check_integer<std::int32_t>(v);
  check_integer<std::uint32_t>(v);
  check_integer<std::int64_t>(v);
  check_integer<std::uint64_t>(v);

  int deepest = depth;
  if (raw.is_object()) {
    const Object object = *v.object();
    const std::vector<std::string> keys = object.keys();
    FUZZ_CHECK(keys.size() == raw.size());
    for (const std::string& key : keys) {
      FUZZ_CHECK(object.contains(key));
      const auto required = object.required(key);
      const auto optional = object.optional(key);
      // A repeated key fails both ways; a key given once is read.
      FUZZ_CHECK(required.has_value() == optional.has_value());
      if (!required) continue;
      FUZZ_CHECK(&required->raw() == &raw[key]);
      FUZZ_CHECK(required->pointer() == v.pointer() + "/" + escape_segment(key));
      FUZZ_CHECK(optional->has_value() == !raw[key].is_null());
      deepest = std::max(deepest, walk(*required, depth + 1));
    }
    if (!keys.empty()) {
      FUZZ_CHECK(!object.only_keys({}).has_value());
    } else {
      FUZZ_CHECK(object.only_keys({}).has_value());
    }
  } else if (raw.is_array()) {
    const Array array = *v.array();
    FUZZ_CHECK(array.size() == raw.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
      const Value item = array.at(i);
      FUZZ_CHECK(&item.raw() == &raw[i]);
      deepest = std::max(deepest, walk(item, depth + 1));
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto doc = parse_strict(text);
  const auto root_object = Object::parse(text);
  FUZZ_CHECK(root_object.has_value() == (doc.has_value() && (*doc)->value.is_object()));
  if (!doc) return 0;

  const Value root(*doc, &(*doc)->value, "");
  if (walk(root, 0) > kMaxCheckedDepth) return 0;

  // The library's text of the tree is read back to the same tree, and writing that again gives the same text.
  const std::string compact = (*doc)->value.dump();
  const auto again = parse_strict(compact);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK((*again)->value == (*doc)->value);
  FUZZ_CHECK((*again)->value.dump() == compact);
  const auto pretty = parse_strict((*doc)->value.dump(2));
  FUZZ_CHECK(pretty.has_value() && (*pretty)->value == (*doc)->value);
  return 0;
}
