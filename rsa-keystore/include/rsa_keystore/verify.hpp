#pragma once

// Signing and verifying key records.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rsa_core/keys.hpp"
#include "rsa_keystore/key_record.hpp"

namespace rsa_keystore {

enum class ValidityStatus : std::uint8_t { NotYetValid = 0, Valid = 1, Expired = 2 };
enum class IssuerCheck : std::uint8_t { Failed = 0, Passed = 1, NotApplicable = 2 };

// Text of VerificationReport::algorithm in every report.
inline constexpr std::string_view kReportAlgorithm = "RSA (SPKI rsaEncryption, PKCS#1)";

struct VerificationReport {
  Fingerprint subject_fingerprint{};
  std::string algorithm;
  std::uint32_t key_size = 0;
  ValidityStatus validity = ValidityStatus::NotYetValid;
  bool self_signature = false;
  IssuerCheck issuer_signature = IssuerCheck::NotApplicable;
  IssuerCheck issuer_fingerprint = IssuerCheck::NotApplicable;
  bool final_flag = true;
};

// Before start: NotYetValid; otherwise after end: Expired; otherwise Valid (bounds inclusive).
ValidityStatus validity_status(std::int64_t now, std::int64_t start, std::int64_t end) noexcept;

// The member's self-signature over org_user_transcript with the key's own public half.
std::vector<std::uint8_t> sign_org_user_record(const KeyRecord& record, const rsa_core::RsaPrivateKey& private_key);

// Checks a member certificate: the member's signature, and with an administrator
// key (nullptr: none) the administrator's signature and fingerprint.
VerificationReport verify_org_user_certificate(const KeyRecord& record, const rsa_core::RsaPublicKey& subject_key,
                                               std::span<const std::uint8_t> user_signature,
                                               std::span<const std::uint8_t> admin_signature,
                                               const rsa_core::RsaPublicKey* admin_key, std::int64_t now);

// Checks an administrator's self-signed record.
VerificationReport verify_admin_record(const KeyRecord& record, const rsa_core::RsaPublicKey& subject_key,
                                       std::span<const std::uint8_t> signature, std::int64_t now);

// Checks an independent user's self-signed record.
VerificationReport verify_independent_record(const KeyRecord& record, const rsa_core::RsaPublicKey& subject_key,
                                             std::span<const std::uint8_t> signature, std::int64_t now);

}  // namespace rsa_keystore
