/*
 * Builds the byte strings that key-record signatures cover by appending length-prefixed fields to
 * one buffer through ByteWriter. Every kind begins with the same head, then appends its own texts
 * and key, with a validity window for administrator and independent records. The certificate
 * transcript extends the whole member transcript.
 */
#include "rsa_keystore/transcript.hpp"

#include "velnari_commun/byte_writer.hpp"

namespace rsa_keystore {

namespace {

using velnari_commun::ByteWriter;

// Written as a field, so the transcript carries a count of 4 before these four bytes.
constexpr std::uint8_t kTranscriptVersion[] = {0x00, 0x00, 0x00, 0x01};
constexpr std::string_view kAlgorithmLabel = "RSA-PSS-SHA256";
constexpr std::string_view kKeyFormatLabel = "SPKI-DER-base64";

// A time is a field holding its 8 bytes, not a bare integer.
ByteWriter& time_field(ByteWriter& out, std::int64_t seconds) { return out.u32(sizeof(std::int64_t)).i64(seconds); }

ByteWriter& key_fields(ByteWriter& out, std::span<const std::uint8_t> subject_der) {
  return out.field(kKeyFormatLabel).field(subject_der);
}

}  // namespace

// Appends rather than replaces: whatever the buffer already holds stays in front, so a bare
// transcript needs an empty buffer.
void write_record_transcript_head(std::vector<std::uint8_t>& buffer, const KeyRecord& record,
                                  std::string_view kind_label) {
  ByteWriter out(buffer);
  out.field(record.document_id).field(kTranscriptVersion).field(kind_label).field(kAlgorithmLabel);
  time_field(out, record.created_at);
  out.field(record.os)
      .field(record.version_velnari_aes_core)
      .field(record.version_velnari_rsa_core)
      .field(record.version_velnari_rsa_enveloppe)
      .field(record.version_velnari_rsa_keystore)
      .field(record.firstname)
      .field(record.lastname);
}

namespace {

// Head, one text, the key and the validity window: the kinds that carry their own window.
std::vector<std::uint8_t> self_certified_transcript(const KeyRecord& record, KeyKind kind, std::string_view text,
                                                    std::span<const std::uint8_t> subject_der) {
  // A second writer on the same buffer continues after the head, so text, key and window follow
  // it.
  std::vector<std::uint8_t> buffer;
  write_record_transcript_head(buffer, record, key_kind_label(kind));
  ByteWriter out(buffer);
  key_fields(out.field(text), subject_der);
  time_field(time_field(out, record.validity_start), record.validity_end);
  return buffer;
}

}  // namespace

std::vector<std::uint8_t> org_user_transcript(const KeyRecord& record, std::span<const std::uint8_t> subject_der) {
  std::vector<std::uint8_t> buffer;
  write_record_transcript_head(buffer, record, key_kind_label(KeyKind::OrganisationMember));
  ByteWriter out(buffer);
  // No window here: the member's self-signature covers role, organisation and key only.
  key_fields(out.field(record.role).field(record.organisation), subject_der);
  return buffer;
}

std::vector<std::uint8_t> admin_transcript(const KeyRecord& record, std::span<const std::uint8_t> subject_der) {
  // The administrator's one text is the organisation; the role is not covered.
  return self_certified_transcript(record, KeyKind::Administrator, record.organisation, subject_der);
}

std::vector<std::uint8_t> independent_transcript(const KeyRecord& record, std::span<const std::uint8_t> subject_der) {
  // The independent user's one text is the role; the organisation is not covered.
  return self_certified_transcript(record, KeyKind::IndependentUser, record.role, subject_der);
}

std::vector<std::uint8_t> org_user_certificate_transcript(const KeyRecord& record,
                                                          std::span<const std::uint8_t> subject_der, std::int64_t start,
                                                          std::int64_t end, const Fingerprint& admin_fingerprint,
                                                          std::string_view admin_name,
                                                          std::span<const std::uint8_t> user_signature) {
  // The window comes from the arguments, since the member transcript never reads the record's.
  std::vector<std::uint8_t> buffer = org_user_transcript(record, subject_der);
  ByteWriter out(buffer);
  // Ending with the member's signature ties the administrator's signature to that exact member
  // signature.
  time_field(time_field(out, start), end).field(admin_fingerprint).field(admin_name).field(user_signature);
  return buffer;
}

}  // namespace rsa_keystore
