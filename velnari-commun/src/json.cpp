/*
 * Parses JSON strictly into a shared Document and reads it through Value, Object, Array and Record
 * views, each carrying a JSON pointer for its error messages. StrictBuilder turns nlohmann's SAX
 * events into the tree and records which keys each object repeated, so that a lookup can refuse a
 * duplicated field instead of taking one of its values. Values that a repeat replaced stay in the
 * Document until it is destroyed. String contents are wiped: the parser's buffer after each copy,
 * the half-built tree after a failed parse, and the whole tree with its replaced values when the
 * Document goes. dump writes through a stream into a caller-chosen text type.
 */
#include "velnari_commun/json.hpp"

#include <iomanip>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace velnari_commun::json {
namespace {

// Escapes a key as a JSON Pointer segment: "a/b~" becomes "a~1b~0".
std::string escape_segment(std::string_view key) {
  std::string out;
  out.reserve(key.size());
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

// Builds the tree from nlohmann's events and records, for each object node,
// the keys given more than once. No event costs more than the value it
// carries: keys are found through an index per open object rather than a scan
// of the object, nothing is built from the path above the value, and each
// object is assembled once, when it closes, so no member is ever copied and
// no object node moves once recorded.
class StrictBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(Document& doc) : doc_(doc) {}
  // What a failed parse leaves half built is wiped as the finished tree would be.
  ~StrictBuilder() override {
    // Frames still open here mean the parse stopped part-way; their arrays and member values are
    // wiped before they are freed.
    for (Frame& f : frames_) {
      wipe_strings(f.array);
      for (auto& member : f.members) wipe_strings(member.second);
    }
  }

  bool null() override { return deliver(Json(nullptr)); }
  bool boolean(bool v) override { return deliver(Json(v)); }
  bool number_integer(number_integer_t v) override { return deliver(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return deliver(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return deliver(Json(v)); }
  // The text is the parser's own buffer, kept for the next string: it is wiped once copied.
  bool string(string_t& v) override {
    // The Json holds its own copy before the buffer is wiped.
    const bool delivered = deliver(Json(v));
    wipe(v);
    return delivered;
  }
  bool binary(binary_t& v) override { return deliver(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    frames_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    // For the keys "a", "b", "a", the second "a" finds the existing index 0, so current becomes 0
    // and the next value overwrites the first member.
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
  bool end_object() override {
    // The frame is moved out before pop_back so that its members survive the pop.
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    Json object(Json::value_t::object);
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(f.members.size());
    // Members are appended straight to the underlying container; keys are already unique here
    // because the index merged repeats, and order is that of first appearance.
    for (auto& [k, v] : f.members) members.Container::emplace_back(std::move(k), std::move(v));
    // Keyed by the members container's address, which Document::repeated looks up later through
    // get_ptr.
    if (!f.repeated.empty()) doc_.repeated_keys.emplace(&members, std::move(f.repeated));
    return deliver(std::move(object));
  }
  bool start_array(std::size_t) override {
    frames_.emplace_back();
    frames_.back().array = Json(Json::value_t::array);
    return true;
  }
  bool end_array() override {
    Json array = std::move(frames_.back().array);
    frames_.pop_back();
    return deliver(std::move(array));
  }
  // Returning false stops the parse, and sax_parse then returns false.
  bool parse_error(std::size_t, const std::string&, const Json::exception&) override { return false; }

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
    // With no open container, the value is the document's root.
    if (frames_.empty()) {
      doc_.value = std::move(value);
    } else if (Frame& f = frames_.back(); f.array.is_array()) {
      f.array.get_ref<Json::array_t&>().push_back(std::move(value));
    } else {
      // An object's value goes to the member that the last key selected.
      f.members[f.current].second = std::move(value);
    }
    return true;
  }

  Document& doc_;
  std::vector<Frame> frames_;
};

}  // namespace

bool Document::repeated(const Json& object, std::string_view key) const {
  // The lookup is by the object's address, so only objects from this document's own tree can
  // match.
  const auto it = repeated_keys.find(object.get_ptr<const Json::object_t*>());
  return it != repeated_keys.end() && it->second.contains(key);
}

namespace {

JsonError error_at(const std::string& pointer, std::string_view what) {
  // Errors at the root name it as "(racine)" instead of an empty pointer.
  return JsonError{std::string(what) + (pointer.empty() ? std::string(" (racine)") : " : " + pointer)};
}

// Hands what the library writes to a text of ours: the stream is the library's
// one public way to write elsewhere than into a string it grows itself.
template <class Text>
class TextBuffer final : public std::streambuf {
 public:
  explicit TextBuffer(Text& text) : text_(text) {}

 protected:
  int_type overflow(int_type c) override {
    // An end-of-file signal is reported as success, not as a write failure.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    text_.append(std::string_view(&one, 1));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text_.append(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
  }

 private:
  Text& text_;
};

}  // namespace

Document::~Document() {
  wipe_strings(value);
  for (Json& old : replaced) wipe_strings(old);
}

std::expected<std::shared_ptr<const Document>, JsonError> parse_strict(std::string_view text) {
  // The library would skip a byte-order mark, which is not white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(JsonError{"JSON invalide"});
  auto doc = std::make_shared<Document>();
  bool ok = false;
  {
    // The builder is scoped so that its destructor wipes any half-built tree before the result is
    // returned.
    StrictBuilder builder(*doc);
    try {
      // strict = true makes trailing content an error; comments are not ignored, so they fail the
      // parse.
      ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true, false);
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok) return std::unexpected(JsonError{"JSON invalide"});
  return std::shared_ptr<const Document>(std::move(doc));
}

JsonResult<Value> Value::parse(std::string_view text) {
  VELNARI_TRY(doc, parse_strict(text));
  // The root's address is taken before the pointer moves; moving a shared_ptr does not move the
  // Document.
  const Json* root = &doc->value;
  return Value(std::move(doc), root, "");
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
    // An unsigned number is compared before the cast, so a value such as 2^63 cannot wrap into a
    // negative int64.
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
    // A negative integer is refused before the cast to unsigned, which would turn it into a huge
    // value.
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
  VELNARI_TRY(doc, parse_strict(text));
  return root(std::move(doc));
}

std::string Object::key_pointer(std::string_view key) const { return pointer_ + "/" + escape_segment(key); }

JsonResult<Value> Object::required(std::string_view key) const {
  std::string pointer = key_pointer(key);
  // A key given twice fails even though its last value is present in the tree.
  if (doc_->repeated(*json_, key)) return std::unexpected(JsonError{"champ en double : " + std::string(key)});
  auto it = json_->find(key);
  if (it == json_->end()) return std::unexpected(JsonError{"champ manquant : " + std::string(key)});
  return Value(doc_, &*it, std::move(pointer));
}

JsonResult<std::optional<Value>> Object::optional(std::string_view key) const {
  std::string pointer = key_pointer(key);
  if (doc_->repeated(*json_, key)) return std::unexpected(JsonError{"champ en double : " + std::string(key)});
  auto it = json_->find(key);
  // An explicit null counts as absent.
  if (it == json_->end() || it->is_null()) return std::optional<Value>{};
  return std::optional<Value>{Value(doc_, &*it, std::move(pointer))};
}

// Unlike required and optional, this does not check for repeated keys.
bool Object::contains(std::string_view key) const { return json_->contains(key); }

JsonResult<std::string> Object::string(std::string_view key) const {
  VELNARI_TRY(v, required(key));
  return v.string();
}
JsonResult<bool> Object::boolean(std::string_view key) const {
  VELNARI_TRY(v, required(key));
  return v.boolean();
}
JsonResult<Object> Object::object(std::string_view key) const {
  VELNARI_TRY(v, required(key));
  return v.object();
}
JsonResult<Array> Object::array(std::string_view key) const {
  VELNARI_TRY(v, required(key));
  return v.array();
}

JsonResult<std::optional<std::string>> Object::optional_string(std::string_view key) const {
  VELNARI_TRY(v, optional(key));
  if (!v) return std::optional<std::string>{};
  VELNARI_TRY(text, v->string());
  return std::optional<std::string>{std::move(text)};
}

JsonResult<void> Object::only_keys(std::initializer_list<std::string_view> known) const {
  // The first key not in `known` fails, in the object's member order.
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
  // The pointer is extended by the index, so index 2 of "/items" becomes "/items/2".
  return Value(doc_, &(*json_)[index], pointer_ + "/" + std::to_string(index));
}

JsonResult<Record> Record::open(const Value& value, std::string_view name, std::initializer_list<std::string_view> keys,
                                RecordForm form) {
  // Wire records reject unknown keys and prefix errors with their pointer; Stored records name the
  // record in their errors instead.
  const bool wire = form == RecordForm::Wire;
  const std::string& pointer = value.pointer();
  if (value.raw().is_object()) {
    VELNARI_TRY(object, value.object());
    if (wire) {
      if (auto known = object.only_keys(keys); !known) return std::unexpected(error_at(pointer, known.error().message));
    }
    return Record(form, name, std::move(object), std::nullopt, keys);
  }
  if (value.raw().is_array()) {
    VELNARI_TRY(array, value.array());
    // The array form is positional: element i is the field keys[i], so its length must equal the
    // key count.
    if (array.size() != keys.size()) {
      const std::string got = std::to_string(array.size());
      const std::string want = std::to_string(keys.size());
      if (wire)
        return std::unexpected(error_at(pointer, "longueur de tableau invalide (" + got + "), attendu " +
                                                     std::string(name) + " with " + want +
                                                     (keys.size() == 1 ? " element" : " elements")));
      return std::unexpected(
          JsonError{"longueur " + got + " invalide, attendu " + std::string(name) + " à " + want + " éléments"});
    }
    return Record(form, name, std::nullopt, std::move(array), keys);
  }
  const std::string what = "type inattendu, attendu " + std::string(name);
  if (wire) return std::unexpected(error_at(pointer, what));
  return std::unexpected(JsonError{what + (pointer.empty() ? "" : " : " + pointer)});
}

JsonError Record::named(JsonError error) const {
  // Only Stored records gain the record's name as a prefix; Wire errors already carry a pointer.
  if (form_ == RecordForm::Stored) error.message = std::string(name_) + " : " + error.message;
  return error;
}

JsonResult<Value> Record::field(std::string_view key) const {
  // An object is read by key; an array by the position of the key within keys_.
  if (object_) return own(object_->required(key));
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == key) return array_->at(i);
  return std::unexpected(named(JsonError{"champ manquant : " + std::string(key)}));
}

JsonResult<std::optional<Value>> Record::optional_field(std::string_view key) const {
  if (object_) return own(object_->optional(key));
  VELNARI_TRY(v, field(key));
  // In the array form, a null element counts as an absent optional field.
  if (v.is_null()) return std::optional<Value>{};
  return std::optional<Value>{std::move(v)};
}

JsonResult<std::string> Record::string(std::string_view key) const {
  VELNARI_TRY(v, field(key));
  return own(v.string());
}

JsonResult<bool> Record::boolean(std::string_view key) const {
  VELNARI_TRY(v, field(key));
  return own(v.boolean());
}

JsonResult<Array> Record::array(std::string_view key) const {
  VELNARI_TRY(v, field(key));
  return own(v.array());
}

JsonResult<std::optional<std::string>> Record::optional_string(std::string_view key) const {
  VELNARI_TRY(v, optional_field(key));
  if (!v) return std::optional<std::string>{};
  VELNARI_TRY(text, own(v->string()));
  return std::optional<std::string>{std::move(text)};
}

template <class Text>
JsonResult<Text> dump(const Json& value, int indent) {
  Text out;
  TextBuffer<Text> buffer(out);
  std::ostream stream(&buffer);
  // Stream failures throw; the library's own errors, such as invalid UTF-8 in a string, also
  // arrive as exceptions and become a JsonError.
  stream.exceptions(std::ios::badbit);
  try {
    // A stream width set before << makes the library pretty-print with that indent.
    if (indent > 0) stream << std::setw(indent);
    stream << value;
  } catch (const std::exception& e) {
    return std::unexpected(JsonError{e.what()});
  }
  return out;
}

// Explicit instantiations for the two text types that callers use.
template JsonResult<std::string> dump<std::string>(const Json&, int);
template JsonResult<SecretText> dump<SecretText>(const Json&, int);

void wipe_strings(Json& value) noexcept {
  // An explicit stack instead of recursion, so deeply nested input cannot exhaust the call stack
  // while wiping.
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* node = pending.back();
    pending.pop_back();
    if (node->is_string()) {
      wipe(node->get_ref<Json::string_t&>());
    } else if (node->is_structured()) {
      for (Json& child : *node) pending.push_back(&child);
    }
  }
}

}  // namespace velnari_commun::json
