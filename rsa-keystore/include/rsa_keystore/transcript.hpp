#pragma once

// Canonical byte strings that key-record signatures cover: every field is a
// u32 big-endian byte count followed by exactly that many bytes.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "rsa_keystore/key_record.hpp"

namespace rsa_keystore {

// Appends the common head: identifier, version 1, kind label, "RSA-PSS-SHA256",
// creation time, system, the four component versions, first and last name.
void write_record_transcript_head(std::vector<std::uint8_t>& buffer, const KeyRecord& record,
                                  std::string_view kind_label);

// Head, role, organisation, "SPKI-DER-base64", the subject's SPKI DER: what a member signs.
std::vector<std::uint8_t> org_user_transcript(const KeyRecord& record, std::span<const std::uint8_t> subject_der);

// Head, organisation, "SPKI-DER-base64", SPKI DER, validity start and end.
std::vector<std::uint8_t> admin_transcript(const KeyRecord& record, std::span<const std::uint8_t> subject_der);

// Head, role, "SPKI-DER-base64", SPKI DER, validity start and end.
std::vector<std::uint8_t> independent_transcript(const KeyRecord& record, std::span<const std::uint8_t> subject_der);

// The member's transcript, then the window, the administrator's fingerprint and
// name and the member's signature: what an administrator signs.
std::vector<std::uint8_t> org_user_certificate_transcript(const KeyRecord& record,
                                                          std::span<const std::uint8_t> subject_der, std::int64_t start,
                                                          std::int64_t end, const Fingerprint& admin_fingerprint,
                                                          std::string_view admin_name,
                                                          std::span<const std::uint8_t> user_signature);

}  // namespace rsa_keystore
