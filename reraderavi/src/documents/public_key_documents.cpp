/*
 * Reads the directory's JSON forms into typed documents. Each form function builds a FieldReader
 * over the parsed root and calls its readers in sequence. The first missing or mistyped key is
 * kept and later calls do nothing, so finish returns either the filled document or that one
 * message. Nested identity and date objects are read by an inner FieldReader, whose failure is
 * copied to the outer one. The read_* entry points parse the bytes first and pass a parse failure
 * through unchanged.
 */
#include "documents/public_key_forms.hpp"

#include <chrono>
#include <concepts>
#include <optional>
#include <utility>

namespace reraderavi {
namespace forms {
namespace {

using velnari_commun::json::Object;

// Reads the keys of one form in declaration order and keeps the first failure;
// keys the form does not name are never looked at, hence skipped.
class FieldReader {
 public:
  explicit FieldReader(const Object& object) : object_(object) {}

  void text(std::string_view key, std::string& out) {
    // Every reader returns at once after a failure, which is why the first error, not the last, is
    // the one reported.
    if (error_) return;
    auto value = object_.string(key);
    if (!value) return fail(value.error().message);
    out = std::move(*value);
  }

  template <std::integral T>
  void integer(std::string_view key, T& out) {
    if (error_) return;
    auto value = object_.integer<T>(key);
    if (!value) return fail(value.error().message);
    out = *value;
  }

  void identity(std::string_view key, Identity& out) {
    if (error_) return;
    auto inner = object_.object(key);
    if (!inner) return fail(inner.error().message);
    FieldReader fields(*inner);
    fields.text("firstname", out.firstname);
    fields.text("lastname", out.lastname);
    // The inner reader also stops at its first failure, so a missing firstname is the message
    // surfaced even when lastname is absent too.
    if (fields.error_) fail(*fields.error_);
  }

  void window(std::string_view key, DateWindow& out) {
    if (error_) return;
    auto inner = object_.object(key);
    if (!inner) return fail(inner.error().message);
    FieldReader fields(*inner);
    // The integer width comes from the types of out.start and out.end through template deduction.
    fields.integer("start", out.start);
    fields.integer("end", out.end);
    if (fields.error_) fail(*fields.error_);
  }

  template <class T>
  DocumentRead<T> finish(T value) {
    // On error the partly filled document is discarded, so callers never receive a half-read form.
    if (error_) return std::unexpected(DocumentReadError{*error_});
    return value;
  }

 private:
  void fail(std::string message) { error_ = std::move(message); }

  const Object& object_;
  std::optional<std::string> error_;
};

// The seven keys that open every signed directory form.
template <class Doc>
void read_head(FieldReader& fields, Doc& doc) {
  fields.text("document_id", doc.document_id);
  fields.integer("created_at", doc.created_at);
  fields.text("os", doc.os);
  fields.text("version_velnari_aes_core", doc.version_velnari_aes_core);
  fields.text("version_velnari_rsa_core", doc.version_velnari_rsa_core);
  fields.text("version_velnari_rsa_enveloppe", doc.version_velnari_rsa_enveloppe);
  fields.text("version_velnari_rsa_keystore", doc.version_velnari_rsa_keystore);
}

}  // namespace

DocumentRead<Object> parse_document(std::string_view bytes) {
  auto root = Object::parse(bytes);
  if (!root) return std::unexpected(DocumentReadError{root.error().message});
  return std::move(*root);
}

// Only document_type has to be present, as a string; the rest of the object is not examined.
DocumentRead<DocumentTypeProbe> probe(const Object& root) {
  DocumentTypeProbe doc;
  FieldReader fields(root);
  fields.text("document_type", doc.document_type);
  return fields.finish(std::move(doc));
}

// Unlike independent_user_doc, this form also requires schema_version, document_type,
// signature_algorithm and key_public_format, and it lists the head keys itself rather than through
// read_head.
DocumentRead<IndependentUserDocument> independent_user_document(const Object& root) {
  IndependentUserDocument doc;
  FieldReader fields(root);
  fields.text("document_id", doc.document_id);
  fields.integer("schema_version", doc.schema_version);
  fields.text("document_type", doc.document_type);
  fields.text("signature_algorithm", doc.signature_algorithm);
  fields.integer("created_at", doc.created_at);
  fields.text("os", doc.os);
  fields.text("version_velnari_aes_core", doc.version_velnari_aes_core);
  fields.text("version_velnari_rsa_core", doc.version_velnari_rsa_core);
  fields.text("version_velnari_rsa_enveloppe", doc.version_velnari_rsa_enveloppe);
  fields.text("version_velnari_rsa_keystore", doc.version_velnari_rsa_keystore);
  fields.identity("identity", doc.identity);
  fields.text("role", doc.role);
  fields.text("key_public_format", doc.key_public_format);
  fields.text("key_public", doc.key_public);
  fields.window("date", doc.date);
  fields.text("user_signature", doc.user_signature);
  return fields.finish(std::move(doc));
}

// Requires just the fields that independent_key_record and check_independent_document use: the
// head, identity, role, key_public, date and user_signature.
DocumentRead<IndependentUserDoc> independent_user_doc(const Object& root) {
  IndependentUserDoc doc;
  FieldReader fields(root);
  read_head(fields, doc);
  fields.identity("identity", doc.identity);
  fields.text("role", doc.role);
  fields.text("key_public", doc.key_public);
  fields.window("date", doc.date);
  fields.text("user_signature", doc.user_signature);
  return fields.finish(std::move(doc));
}

DocumentRead<OrgUserFinalDoc> org_user_final_doc(const Object& root) {
  OrgUserFinalDoc doc;
  FieldReader fields(root);
  read_head(fields, doc);
  fields.identity("identity", doc.identity);
  fields.text("role", doc.role);
  fields.text("organisation", doc.organisation);
  fields.text("key_public", doc.key_public);
  fields.window("date", doc.date);
  fields.text("admin_fingerprint", doc.admin_fingerprint);
  fields.text("admin_nom", doc.admin_nom);
  fields.text("user_signature", doc.user_signature);
  fields.text("admin_signature", doc.admin_signature);
  return fields.finish(std::move(doc));
}

DocumentRead<AdminDoc> admin_doc(const Object& root) {
  AdminDoc doc;
  FieldReader fields(root);
  read_head(fields, doc);
  fields.identity("identity", doc.identity);
  fields.text("organisation", doc.organisation);
  fields.text("admin_key_public", doc.admin_key_public);
  fields.window("date", doc.date);
  fields.text("signature", doc.signature);
  return fields.finish(std::move(doc));
}

// Needs only document_type, identity and key_public; none of the signed head keys is read.
DocumentRead<FromMessageDoc> from_message_doc(const Object& root) {
  FromMessageDoc doc;
  FieldReader fields(root);
  fields.text("document_type", doc.document_type);
  fields.identity("identity", doc.identity);
  fields.text("key_public", doc.key_public);
  return fields.finish(std::move(doc));
}

}  // namespace forms

namespace {

// The form is passed as a function pointer, so T is deduced from that function's return type.
template <class T>
DocumentRead<T> read_with(std::string_view bytes, DocumentRead<T> (*form)(const velnari_commun::json::Object&)) {
  auto root = forms::parse_document(bytes);
  if (!root) return std::unexpected(root.error());
  return form(*root);
}

}  // namespace

DocumentRead<DocumentTypeProbe> read_document_type_probe(std::string_view bytes) {
  return read_with(bytes, &forms::probe);
}
DocumentRead<IndependentUserDocument> read_independent_user_document(std::string_view bytes) {
  return read_with(bytes, &forms::independent_user_document);
}
DocumentRead<IndependentUserDoc> read_independent_user_doc(std::string_view bytes) {
  return read_with(bytes, &forms::independent_user_doc);
}
DocumentRead<OrgUserFinalDoc> read_org_user_final_doc(std::string_view bytes) {
  return read_with(bytes, &forms::org_user_final_doc);
}
DocumentRead<AdminDoc> read_admin_doc(std::string_view bytes) { return read_with(bytes, &forms::admin_doc); }
DocumentRead<FromMessageDoc> read_from_message_doc(std::string_view bytes) {
  return read_with(bytes, &forms::from_message_doc);
}

std::int64_t now_unix_seconds() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which is clamped to 0, so callers always see a
  // non-negative time.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace reraderavi
