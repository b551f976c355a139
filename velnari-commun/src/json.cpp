#include "velnari_commun/json.hpp"

#include "velnari_commun/fatal.hpp"

#include <map>
#include <string>
#include <vector>

namespace velnari_commun::json {
namespace {

std::string escape_segment(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// Builds the tree from nlohmann's events and records, for each object node,
// the keys given more than once. No event costs more than the value it
// carries: keys are found through an index per open object rather than a scan
// of the object, nothing is built from the path above the value, and each
// object is assembled once, when it closes, so no member is ever copied and
// no object node moves once recorded.
class StrictBuilder {
 public:
  explicit StrictBuilder(Document& doc) : doc_(doc) {}

  bool null() { return deliver(Json(nullptr)); }
  bool boolean(bool v) { return deliver(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return deliver(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return deliver(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return deliver(Json(v)); }
  bool string(Json::string_t& v) { return deliver(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return deliver(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    frames_.emplace_back();
    return true;
  }
  bool key(Json::string_t& k) {
    Frame& f = frames_.back();
    const auto [at, fresh] = f.index.try_emplace(k, f.members.size());
    f.current = at->second;
    if (fresh) {
      f.members.emplace_back(k, nullptr);
      return true;
    }
    // The last value is kept; the one it replaces stays allocated so that no
    // later object node takes the address of an object recorded inside it.
    doc_.replaced.push_back(std::move(f.members[f.current].second));
    f.members[f.current].second = nullptr;
    f.repeated.insert(k);
    return true;
  }
  bool end_object() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    Json object(Json::value_t::object);
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(f.members.size());
    for (auto& [k, v] : f.members) members.Container::emplace_back(std::move(k), std::move(v));
    if (!f.repeated.empty()) doc_.repeated_keys.emplace(&members, std::move(f.repeated));
    return deliver(std::move(object));
  }
  bool start_array(std::size_t) {
    frames_.emplace_back();
    frames_.back().array = Json(Json::value_t::array);
    return true;
  }
  bool end_array() {
    Json array = std::move(frames_.back().array);
    frames_.pop_back();
    return deliver(std::move(array));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }

 private:
  // An open container: an array filled in place, or the members of an object so far.
  struct Frame {
    Json array;  // null for an object
    std::vector<std::pair<std::string, Json>> members;
    std::map<std::string, std::size_t, std::less<>> index;  // key -> position among the members
    std::set<std::string, std::less<>> repeated;
    std::size_t current = 0;  // member that the next value belongs to
  };

  // Puts a finished value where the document expects the next one.
  bool deliver(Json&& value) {
    if (frames_.empty()) {
      doc_.value = std::move(value);
    } else if (Frame& f = frames_.back(); f.array.is_array()) {
      f.array.get_ref<Json::array_t&>().push_back(std::move(value));
    } else {
      f.members[f.current].second = std::move(value);
    }
    return true;
  }

  Document& doc_;
  std::vector<Frame> frames_;
  bool failed_ = false;
};

}  // namespace

bool Document::repeated(const Json& object, std::string_view key) const {
  const auto it = repeated_keys.find(object.get_ptr<const Json::object_t*>());
  return it != repeated_keys.end() && it->second.contains(key);
}

namespace {

JsonError error_at(const std::string& pointer, std::string_view what) {
  return JsonError{std::string(what) + (pointer.empty() ? std::string(" (racine)") : " : " + pointer)};
}

}  // namespace

std::expected<std::shared_ptr<const Document>, JsonError> parse_strict(std::string_view text) {
  auto doc = std::make_shared<Document>();
  StrictBuilder builder(*doc);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || builder.failed()) return std::unexpected(JsonError{"JSON invalide"});
  return std::shared_ptr<const Document>(std::move(doc));
}

JsonError Value::type_error(std::string_view expected) const {
  return error_at(pointer_, std::string("type inattendu, attendu ") + std::string(expected));
}

JsonResult<Object> Value::object() const {
  if (!json_->is_object()) return std::unexpected(type_error("un objet"));
  return Object(doc_, json_, pointer_);
}

JsonResult<Array> Value::array() const {
  if (!json_->is_array()) return std::unexpected(type_error("un tableau"));
  return Array(doc_, json_, pointer_);
}

JsonResult<std::string> Value::string() const {
  if (!json_->is_string()) return std::unexpected(type_error("un texte"));
  return json_->get_ref<const Json::string_t&>();
}

JsonResult<bool> Value::boolean() const {
  if (!json_->is_boolean()) return std::unexpected(type_error("un booléen"));
  return json_->get<bool>();
}

JsonResult<std::int64_t> Value::signed_value(std::int64_t min, std::int64_t max) const {
  std::int64_t v = 0;
  if (json_->is_number_unsigned()) {
    auto u = json_->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max)) return std::unexpected(error_at(pointer_, "nombre hors limites"));
    v = static_cast<std::int64_t>(u);
  } else if (json_->is_number_integer()) {
    v = json_->get<std::int64_t>();
  } else {
    return std::unexpected(type_error("un nombre entier"));
  }
  if (v < min || v > max) return std::unexpected(error_at(pointer_, "nombre hors limites"));
  return v;
}

JsonResult<std::uint64_t> Value::unsigned_value(std::uint64_t max) const {
  if (json_->is_number_unsigned()) {
    auto u = json_->get<std::uint64_t>();
    if (u > max) return std::unexpected(error_at(pointer_, "nombre hors limites"));
    return u;
  }
  if (json_->is_number_integer()) {
    auto s = json_->get<std::int64_t>();
    if (s < 0 || static_cast<std::uint64_t>(s) > max) return std::unexpected(error_at(pointer_, "nombre hors limites"));
    return static_cast<std::uint64_t>(s);
  }
  return std::unexpected(type_error("un nombre entier"));
}

JsonResult<Object> Object::root(std::shared_ptr<const Document> doc) {
  const Json* json = &doc->value;
  if (!json->is_object()) return std::unexpected(error_at("", "type inattendu, attendu un objet"));
  return Object(std::move(doc), json, "");
}

JsonResult<Object> Object::parse(std::string_view text) {
  auto doc = parse_strict(text);
  if (!doc) return std::unexpected(doc.error());
  return root(std::move(*doc));
}

std::string Object::key_pointer(std::string_view key) const { return pointer_ + "/" + escape_segment(key); }

JsonResult<Value> Object::required(std::string_view key) const {
  std::string pointer = key_pointer(key);
  if (doc_->repeated(*json_, key)) return std::unexpected(JsonError{"champ en double : " + std::string(key)});
  auto it = json_->find(key);
  if (it == json_->end()) return std::unexpected(JsonError{"champ manquant : " + std::string(key)});
  return Value(doc_, &*it, std::move(pointer));
}

JsonResult<std::optional<Value>> Object::optional(std::string_view key) const {
  std::string pointer = key_pointer(key);
  if (doc_->repeated(*json_, key)) return std::unexpected(JsonError{"champ en double : " + std::string(key)});
  auto it = json_->find(key);
  if (it == json_->end() || it->is_null()) return std::optional<Value>{};
  return std::optional<Value>{Value(doc_, &*it, std::move(pointer))};
}

bool Object::contains(std::string_view key) const { return json_->contains(key); }

JsonResult<std::string> Object::string(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  return v->string();
}
JsonResult<bool> Object::boolean(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  return v->boolean();
}
JsonResult<Object> Object::object(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  return v->object();
}
JsonResult<Array> Object::array(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  return v->array();
}

JsonResult<std::optional<std::string>> Object::optional_string(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::string>{};
  auto s = (*v)->string();
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>{std::move(*s)};
}

JsonResult<void> Object::only_keys(std::initializer_list<std::string_view> known) const {
  for (const auto& [k, _] : json_->items()) {
    bool found = false;
    for (auto name : known) found = found || name == k;
    if (!found) return std::unexpected(JsonError{"champ inconnu : " + k});
  }
  return {};
}

std::vector<std::string> Object::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : json_->items()) out.push_back(k);
  return out;
}

Value Array::at(std::size_t index) const {
  return Value(doc_, &(*json_)[index], pointer_ + "/" + std::to_string(index));
}

std::string dump_compact(const Json& value) {
  try {
    return value.dump();
  } catch (const std::exception&) {
    fatal("sérialisation d'une structure simple");
  }
}

std::string dump_pretty(const Json& value) {
  try {
    return value.dump(2);
  } catch (const std::exception&) {
    fatal("sérialisation d'une structure simple");
  }
}

}  // namespace velnari_commun::json
