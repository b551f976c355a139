#include "rsa_keystore/transcript.hpp"

#include <limits>

#include "velnari_commun/fatal.hpp"

namespace rsa_keystore {

namespace {

constexpr std::uint8_t kTranscriptVersion[] = {0x00, 0x00, 0x00, 0x01};
constexpr std::string_view kAlgorithmLabel = "RSA-PSS-SHA256";
constexpr std::string_view kKeyFormatLabel = "SPKI-DER-base64";

void append_field(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    velnari_commun::fatal("champ de transcription trop long");
  }
  const auto count = static_cast<std::uint32_t>(bytes.size());
  for (int shift = 24; shift >= 0; shift -= 8) buffer.push_back(static_cast<std::uint8_t>(count >> shift));
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

void append_text(std::vector<std::uint8_t>& buffer, std::string_view text) {
  append_field(buffer, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void append_time(std::vector<std::uint8_t>& buffer, std::int64_t seconds) {
  const auto bits = static_cast<std::uint64_t>(seconds);  // two's complement
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  append_field(buffer, bytes);
}

void append_key(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> subject_der) {
  append_text(buffer, kKeyFormatLabel);
  append_field(buffer, subject_der);
}

}  // namespace

void write_record_transcript_head(std::vector<std::uint8_t>& buffer, const KeyRecord& record,
                                  std::string_view kind_label) {
  append_field(buffer, record.document_id);
  append_field(buffer, kTranscriptVersion);
  append_text(buffer, kind_label);
  append_text(buffer, kAlgorithmLabel);
  append_time(buffer, record.created_at);
  append_text(buffer, record.os);
  append_text(buffer, record.version_velnari_aes_core);
  append_text(buffer, record.version_velnari_rsa_core);
  append_text(buffer, record.version_velnari_rsa_enveloppe);
  append_text(buffer, record.version_velnari_rsa_keystore);
  append_text(buffer, record.firstname);
  append_text(buffer, record.lastname);
}

std::vector<std::uint8_t> org_user_transcript(const KeyRecord& record, std::span<const std::uint8_t> subject_der) {
  std::vector<std::uint8_t> out;
  write_record_transcript_head(out, record, key_kind_label(KeyKind::OrganisationMember));
  append_text(out, record.role);
  append_text(out, record.organisation);
  append_key(out, subject_der);
  return out;
}

std::vector<std::uint8_t> admin_transcript(const KeyRecord& record, std::span<const std::uint8_t> subject_der) {
  std::vector<std::uint8_t> out;
  write_record_transcript_head(out, record, key_kind_label(KeyKind::Administrator));
  append_text(out, record.organisation);
  append_key(out, subject_der);
  append_time(out, record.validity_start);
  append_time(out, record.validity_end);
  return out;
}

std::vector<std::uint8_t> independent_transcript(const KeyRecord& record, std::span<const std::uint8_t> subject_der) {
  std::vector<std::uint8_t> out;
  write_record_transcript_head(out, record, key_kind_label(KeyKind::IndependentUser));
  append_text(out, record.role);
  append_key(out, subject_der);
  append_time(out, record.validity_start);
  append_time(out, record.validity_end);
  return out;
}

std::vector<std::uint8_t> org_user_certificate_transcript(const KeyRecord& record,
                                                          std::span<const std::uint8_t> subject_der,
                                                          std::int64_t start, std::int64_t end,
                                                          const Fingerprint& admin_fingerprint,
                                                          std::string_view admin_name,
                                                          std::span<const std::uint8_t> user_signature) {
  std::vector<std::uint8_t> out = org_user_transcript(record, subject_der);
  append_time(out, start);
  append_time(out, end);
  append_field(out, admin_fingerprint);
  append_text(out, admin_name);
  append_field(out, user_signature);
  return out;
}

}  // namespace rsa_keystore
