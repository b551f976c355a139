// The six readers of the public-key documents, all on the input as given,
// parsed once as the directory does (forms::parse_document, then each form on
// its tree); each reader of the bytes must agree with its form. The type
// probe gives the object's "document_type" when it is a string given once,
// and fails otherwise. Each form that reads is written back with
// its keys in declaration order and in the reverse order, and both texts read
// back the same. A document that reads as the own key document also reads as
// the directory's independent form with the same values, and a form that holds
// document_type gives the probe's value.

#include "reraderavi/documents/documents.hpp"

#include "documents/public_key_forms.hpp"

#include "fuzz_check.hpp"
#include "velnari_commun/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace reraderavi;
using velnari_commun::json::Json;
using Members = std::vector<std::pair<std::string, Json>>;

Json identity_tree(const Identity& i) { return Json{{"firstname", i.firstname}, {"lastname", i.lastname}}; }
Json window_tree(const DateWindow& d) { return Json{{"start", d.start}, {"end", d.end}}; }

template <class Doc>
Members head(const Doc& d) {
  return {{"document_id", d.document_id},
          {"created_at", d.created_at},
          {"os", d.os},
          {"version_velnari_aes_core", d.version_velnari_aes_core},
          {"version_velnari_rsa_core", d.version_velnari_rsa_core},
          {"version_velnari_rsa_enveloppe", d.version_velnari_rsa_enveloppe},
          {"version_velnari_rsa_keystore", d.version_velnari_rsa_keystore},
          {"identity", identity_tree(d.identity)}};
}

Members members(Members first, Members rest) {
  first.insert(first.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return first;
}

Members members_of(const DocumentTypeProbe& d) { return {{"document_type", d.document_type}}; }
Members members_of(const IndependentUserDocument& d) {
  return {{"document_id", d.document_id},
          {"schema_version", d.schema_version},
          {"document_type", d.document_type},
          {"signature_algorithm", d.signature_algorithm},
          {"created_at", d.created_at},
          {"os", d.os},
          {"version_velnari_aes_core", d.version_velnari_aes_core},
          {"version_velnari_rsa_core", d.version_velnari_rsa_core},
          {"version_velnari_rsa_enveloppe", d.version_velnari_rsa_enveloppe},
          {"version_velnari_rsa_keystore", d.version_velnari_rsa_keystore},
          {"identity", identity_tree(d.identity)},
          {"role", d.role},
          {"key_public_format", d.key_public_format},
          {"key_public", d.key_public},
          {"date", window_tree(d.date)},
          {"user_signature", d.user_signature}};
}
Members members_of(const IndependentUserDoc& d) {
  return members(head(d), {{"role", d.role},
                           {"key_public", d.key_public},
                           {"date", window_tree(d.date)},
                           {"user_signature", d.user_signature}});
}
Members members_of(const OrgUserFinalDoc& d) {
  return members(head(d), {{"role", d.role},
                           {"organisation", d.organisation},
                           {"key_public", d.key_public},
                           {"date", window_tree(d.date)},
                           {"admin_fingerprint", d.admin_fingerprint},
                           {"admin_nom", d.admin_nom},
                           {"user_signature", d.user_signature},
                           {"admin_signature", d.admin_signature}});
}
Members members_of(const AdminDoc& d) {
  return members(head(d), {{"organisation", d.organisation},
                           {"admin_key_public", d.admin_key_public},
                           {"date", window_tree(d.date)},
                           {"signature", d.signature}});
}
Members members_of(const FromMessageDoc& d) {
  return {{"document_type", d.document_type}, {"identity", identity_tree(d.identity)}, {"key_public", d.key_public}};
}

std::string text_of(const Members& m, bool reversed) {
  Json out = Json::object();
  if (reversed) {
    for (auto it = m.rbegin(); it != m.rend(); ++it) out[it->first] = it->second;
  } else {
    for (const auto& [key, value] : m) out[key] = value;
  }
  return out.dump();
}

using velnari_commun::json::Object;

// The form read from the parsed tree, after its round trips through the reader of bytes.
template <class Doc>
DocumentRead<Doc> read_checked(const DocumentRead<Object>& root, DocumentRead<Doc> (*form)(const Object&),
                               DocumentRead<Doc> (*read)(std::string_view)) {
  if (!root) return std::unexpected(root.error());
  auto doc = form(*root);
  if (!doc) return doc;
  const Members m = members_of(*doc);
  for (const bool reversed : {false, true}) {
    const auto again = read(text_of(m, reversed));
    FUZZ_CHECK(again && *again == *doc);
  }
  return doc;
}

// The probe gives the tree's "document_type" when it is a string, and fails
// only when it is not one or when the key is given twice.
void check_probe(const DocumentRead<Object>& root, const DocumentRead<DocumentTypeProbe>& probe,
                 std::string_view text) {
  const Json* type = nullptr;
  if (root) {
    const auto it = root->raw().find("document_type");
    if (it != root->raw().end() && it->is_string()) type = &*it;
  }
  if (type == nullptr) {
    FUZZ_CHECK(!probe);
  } else if (probe) {
    FUZZ_CHECK(probe->document_type == type->get<std::string>());
  } else {
    const auto doc = velnari_commun::json::parse_strict(text);
    FUZZ_CHECK(doc && (*doc)->repeated((*doc)->value, "document_type"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto root = forms::parse_document(text);
  const auto probe = read_checked(root, forms::probe, read_document_type_probe);
  const auto own = read_checked(root, forms::independent_user_document, read_independent_user_document);
  const auto independent = read_checked(root, forms::independent_user_doc, read_independent_user_doc);
  const auto org_user = read_checked(root, forms::org_user_final_doc, read_org_user_final_doc);
  const auto admin = read_checked(root, forms::admin_doc, read_admin_doc);
  const auto from_message = read_checked(root, forms::from_message_doc, read_from_message_doc);

  // One reader of the bytes, picked by the input's length, against its form on the tree.
  switch (size % 6) {
    case 0: FUZZ_CHECK(read_document_type_probe(text) == probe); break;
    case 1: FUZZ_CHECK(read_independent_user_document(text) == own); break;
    case 2: FUZZ_CHECK(read_independent_user_doc(text) == independent); break;
    case 3: FUZZ_CHECK(read_org_user_final_doc(text) == org_user); break;
    case 4: FUZZ_CHECK(read_admin_doc(text) == admin); break;
    case 5: FUZZ_CHECK(read_from_message_doc(text) == from_message); break;
  }
  check_probe(root, probe, text);
  if (own) {
    FUZZ_CHECK(independent.has_value());
    FUZZ_CHECK(independent->document_id == own->document_id && independent->created_at == own->created_at);
    FUZZ_CHECK(independent->os == own->os && independent->identity == own->identity && independent->role == own->role);
    FUZZ_CHECK(independent->version_velnari_aes_core == own->version_velnari_aes_core &&
               independent->version_velnari_rsa_core == own->version_velnari_rsa_core &&
               independent->version_velnari_rsa_enveloppe == own->version_velnari_rsa_enveloppe &&
               independent->version_velnari_rsa_keystore == own->version_velnari_rsa_keystore);
    FUZZ_CHECK(independent->key_public == own->key_public && independent->date == own->date &&
               independent->user_signature == own->user_signature);
    FUZZ_CHECK(probe && probe->document_type == own->document_type);
  }
  if (from_message) FUZZ_CHECK(probe && probe->document_type == from_message->document_type);
  return 0;
}
