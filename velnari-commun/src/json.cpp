#include "velnari_commun/json.hpp"

#include "velnari_commun/fatal.hpp"

#include <string>
#include <vector>

namespace velnari_commun::json {
namespace {

using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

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

// Forwards every event to nlohmann's tree builder and keeps, beside it, the
// keys of each open object so that repeated keys can be reported.
class TrackingSax {
 public:
  TrackingSax(Json& root, std::set<std::string>& duplicates) : dom_(root, false), duplicates_(duplicates) {}

  bool null() { enter_value(); return dom_.null(); }
  bool boolean(bool v) { enter_value(); return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { enter_value(); return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { enter_value(); return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { enter_value(); return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { enter_value(); return dom_.string(v); }
  bool binary(Json::binary_t& v) { enter_value(); return dom_.binary(v); }

  bool start_object(std::size_t n) {
    std::string pointer = enter_value();
    frames_.push_back({true, std::move(pointer), {}, {}, 0});
    return dom_.start_object(n);
  }
  bool key(Json::string_t& k) {
    Frame& f = frames_.back();
    if (!f.keys.insert(k).second) duplicates_.insert(f.pointer + "/" + escape_segment(k));
    f.segment = escape_segment(k);
    return dom_.key(k);
  }
  bool end_object() { frames_.pop_back(); return dom_.end_object(); }
  bool start_array(std::size_t n) {
    std::string pointer = enter_value();
    frames_.push_back({false, std::move(pointer), {}, {}, 0});
    return dom_.start_array(n);
  }
  bool end_array() { frames_.pop_back(); return dom_.end_array(); }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& e) {
    failed_ = true;
    return dom_.parse_error(pos, token, e);
  }

  bool failed() const { return failed_ || dom_.is_errored(); }

 private:
  struct Frame {
    bool is_object;
    std::string pointer;
    std::set<std::string> keys;
    std::string segment;
    std::size_t index;
  };

  // The pointer of the value that starts now.
  std::string enter_value() {
    if (frames_.empty()) return "";
    Frame& f = frames_.back();
    if (!f.is_object) f.segment = std::to_string(f.index++);
    return f.pointer + "/" + f.segment;
  }

  DomParser dom_;
  std::set<std::string>& duplicates_;
  std::vector<Frame> frames_;
  bool failed_ = false;
};

JsonError error_at(const std::string& pointer, std::string_view what) {
  return JsonError{std::string(what) + (pointer.empty() ? std::string(" (racine)") : " : " + pointer)};
}

}  // namespace

std::expected<std::shared_ptr<const Document>, JsonError> parse_strict(std::string_view text) {
  auto doc = std::make_shared<Document>();
  TrackingSax sax(doc->value, doc->duplicate_keys);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || sax.failed()) return std::unexpected(JsonError{"JSON invalide"});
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
  if (doc_->duplicate_keys.contains(pointer)) return std::unexpected(JsonError{"champ en double : " + std::string(key)});
  auto it = json_->find(key);
  if (it == json_->end()) return std::unexpected(JsonError{"champ manquant : " + std::string(key)});
  return Value(doc_, &*it, std::move(pointer));
}

JsonResult<std::optional<Value>> Object::optional(std::string_view key) const {
  std::string pointer = key_pointer(key);
  if (doc_->duplicate_keys.contains(pointer)) return std::unexpected(JsonError{"champ en double : " + std::string(key)});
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
