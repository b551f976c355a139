/*
 * Turns each signed directory form into a checked public key with a contact verdict. A check
 * decodes the base64 key and signatures and builds the key record from the document's fields; the
 * three record builders at the end share record_head. It then hands these to the matching
 * rsa_keystore verifier with the caller's time and maps the report to a ContactStatus. A decoding
 * failure in any field becomes a malformed-JSON error before verification runs. Member
 * certificates also take a list of administrator keys, searched by the fingerprint the certificate
 * names.
 */
#include "documents/directory_checks.hpp"

#include "reraderavi/documents/key_records.hpp"
#include "reraderavi/documents/public_key.hpp"
#include "rsa_keystore/verify.hpp"
#include "velnari_commun/base64.hpp"

#include <algorithm>

namespace reraderavi::checks {
namespace {

using rsa_keystore::IssuerCheck;
using rsa_keystore::KeyRecord;
using rsa_keystore::ValidityStatus;
using rsa_keystore::VerificationReport;

// A base64 failure is reported as malformed JSON, the same error the callers give for a document
// that does not read.
DirectoryResult<std::vector<std::uint8_t>> decode_bytes(std::string_view base64) {
  auto bytes = velnari_commun::base64_decode(base64);
  if (!bytes) return std::unexpected(DirectoryError::malformed_json());
  return std::move(*bytes);
}

// Copies the fields the three forms share into a fresh KeyRecord, and fails only on an unreadable
// document_id; callers add the fields specific to each form afterwards.
template <class Doc>
DirectoryResult<KeyRecord> record_head(const Doc& doc) {
  auto id = parse_document_id(doc.document_id);
  if (!id) return std::unexpected(DirectoryError::malformed_json());
  KeyRecord record;
  record.document_id = *id;
  record.created_at = doc.created_at;
  record.os = doc.os;
  record.version_velnari_aes_core = doc.version_velnari_aes_core;
  record.version_velnari_rsa_core = doc.version_velnari_rsa_core;
  record.version_velnari_rsa_enveloppe = doc.version_velnari_rsa_enveloppe;
  record.version_velnari_rsa_keystore = doc.version_velnari_rsa_keystore;
  record.firstname = doc.identity.firstname;
  record.lastname = doc.identity.lastname;
  record.validity_start = doc.date.start;
  record.validity_end = doc.date.end;
  return record;
}

// Shared by the two self-signed forms.
ContactStatus self_signed_status(const VerificationReport& report, ContactStatus when_valid) {
  // The self-signature is tested first, so a modified document that is also expired reads
  // InvalidModified, not InvalidOutOfDate.
  if (!report.self_signature) return ContactStatus::InvalidModified;
  return report.validity == ValidityStatus::Valid ? when_valid : ContactStatus::InvalidOutOfDate;
}

// Tests run in a fixed order: self-signature, validity window, presence of the issuing
// administrator, then both issuer checks. For example, a sound, in-date certificate whose
// administrator was not found gives UnknownAdmin, while a found administrator whose signature or
// fingerprint check fails gives InvalidModified.
ContactStatus member_status(const VerificationReport& report, bool with_admin) {
  if (!report.self_signature) return ContactStatus::InvalidModified;
  if (report.validity != ValidityStatus::Valid) return ContactStatus::InvalidOutOfDate;
  if (!with_admin) return ContactStatus::UnknownAdmin;
  const bool issuer_ok =
      report.issuer_signature == IssuerCheck::Passed && report.issuer_fingerprint == IssuerCheck::Passed;
  return issuer_ok ? ContactStatus::Trusted : ContactStatus::InvalidModified;
}

}  // namespace

std::optional<rsa_core::Fingerprint> decode_admin_fingerprint(std::string_view text) {
  auto bytes = velnari_commun::base64_decode(text);
  // The size test comes before the copy, so the copy always fills the 32-byte array exactly; 31 or
  // 33 decoded bytes give none.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  rsa_core::Fingerprint fingerprint{};
  std::copy(bytes->begin(), bytes->end(), fingerprint.begin());
  return fingerprint;
}

DirectoryResult<rsa_core::RsaPublicKey> decode_public_key(std::string_view base64) {
  auto der = decode_bytes(base64);
  if (!der) return std::unexpected(der.error());
  auto key = rsa_core::public_key_from_der(*der);
  if (!key) return std::unexpected(DirectoryError::malformed_json());
  return std::move(*key);
}

// Administrator verdicts come only from self_signed_status, so this accepts Trusted and
// InvalidOutOfDate and rejects a failed self-signature.
bool can_vouch(const CheckedKey& admin) { return admin.status != ContactStatus::InvalidModified; }

DirectoryResult<CheckedKey> check_admin_document(const AdminDoc& doc, std::int64_t now) {
  auto key = decode_public_key(doc.admin_key_public);
  if (!key) return std::unexpected(key.error());
  auto signature = decode_bytes(doc.signature);
  if (!signature) return std::unexpected(signature.error());
  auto record = admin_key_record(doc);
  if (!record) return std::unexpected(record.error());
  const auto report = rsa_keystore::verify_admin_record(*record, *key, *signature, now);
  return CheckedKey{*key, report.subject_fingerprint, self_signed_status(report, ContactStatus::Trusted)};
}

DirectoryResult<CheckedKey> check_independent_document(const IndependentUserDoc& doc, std::int64_t now) {
  auto key = decode_public_key(doc.key_public);
  if (!key) return std::unexpected(key.error());
  auto signature = decode_bytes(doc.user_signature);
  if (!signature) return std::unexpected(signature.error());
  auto record = independent_key_record(doc);
  if (!record) return std::unexpected(record.error());
  const auto report = rsa_keystore::verify_independent_record(*record, *key, *signature, now);
  return CheckedKey{*key, report.subject_fingerprint, self_signed_status(report, ContactStatus::OutsideOrganisation)};
}

DirectoryResult<CheckedKey> check_org_user_document(const OrgUserFinalDoc& doc, std::span<const AdminKey> admin_keys,
                                                    std::int64_t now) {
  auto key = decode_public_key(doc.key_public);
  if (!key) return std::unexpected(key.error());
  auto user_signature = decode_bytes(doc.user_signature);
  if (!user_signature) return std::unexpected(user_signature.error());
  auto admin_signature = decode_bytes(doc.admin_signature);
  if (!admin_signature) return std::unexpected(admin_signature.error());
  auto record = org_user_key_record(doc);
  if (!record) return std::unexpected(record.error());

  // The first key carrying the certificate's admin_fingerprint wins; keys from admin_keys_in come
  // in file-name order, so duplicates resolve the same way on each run.
  auto issuer = std::find_if(admin_keys.begin(), admin_keys.end(),
                             [&](const AdminKey& admin) { return admin.fingerprint == record->admin_fingerprint; });
  // A null pointer tells the verifier there is no issuer key, and member_status then gives
  // UnknownAdmin for an otherwise sound certificate.
  const rsa_core::RsaPublicKey* admin_key = issuer == admin_keys.end() ? nullptr : &issuer->key;
  const auto report =
      rsa_keystore::verify_org_user_certificate(*record, *key, *user_signature, *admin_signature, admin_key, now);
  return CheckedKey{*key, report.subject_fingerprint, member_status(report, admin_key != nullptr)};
}

}  // namespace reraderavi::checks

namespace reraderavi {

DirectoryResult<rsa_keystore::KeyRecord> admin_key_record(const AdminDoc& doc) {
  auto record = checks::record_head(doc);
  if (record) record->organisation = doc.organisation;
  return record;
}

DirectoryResult<rsa_keystore::KeyRecord> independent_key_record(const IndependentUserDoc& doc) {
  auto record = checks::record_head(doc);
  if (record) record->role = doc.role;
  return record;
}

DirectoryResult<rsa_keystore::KeyRecord> org_user_key_record(const OrgUserFinalDoc& doc) {
  // The fingerprint is decoded before the shared head, so when both it and document_id are bad,
  // the fingerprint is what fails, with the same malformed-JSON error.
  auto admin_fingerprint = checks::decode_admin_fingerprint(doc.admin_fingerprint);
  if (!admin_fingerprint) return std::unexpected(DirectoryError::malformed_json());
  auto record = checks::record_head(doc);
  if (!record) return std::unexpected(record.error());
  record->role = doc.role;
  record->organisation = doc.organisation;
  record->admin_fingerprint = *admin_fingerprint;
  record->admin_name = doc.admin_nom;
  return record;
}

}  // namespace reraderavi
