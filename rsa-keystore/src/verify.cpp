/*
 * Signs member records and checks all three kinds by rebuilding each transcript from the record
 * and the subject key's SPKI DER, then testing an RSA-PSS-SHA256 signature over it. Every check
 * starts from a common report of fingerprint, key size and validity, then sets the self-signature;
 * only member certificates given an administrator key fill the issuer checks.
 */
#include "rsa_keystore/verify.hpp"

#include "rsa_core/sign.hpp"
#include "rsa_keystore/transcript.hpp"

namespace rsa_keystore {

namespace {

VerificationReport report_for(const rsa_core::RsaPublicKey& subject_key, const KeyRecord& record, std::int64_t now) {
  VerificationReport report;
  report.subject_fingerprint = rsa_core::public_key_fingerprint(subject_key);
  report.algorithm = std::string(kReportAlgorithm);
  report.key_size = rsa_core::modulus_bits(subject_key);
  // Validity depends only on now and the record's window, never on a signature result.
  report.validity = validity_status(now, record.validity_start, record.validity_end);
  report.final_flag = true;
  return report;
}

bool verifies(const rsa_core::RsaPublicKey& key, std::span<const std::uint8_t> message,
              std::span<const std::uint8_t> signature) {
  // A signature counts only when the verifier returns a value; any error becomes false.
  return rsa_core::verify_pss_sha256(key, message, signature).has_value();
}

IssuerCheck check(bool passed) { return passed ? IssuerCheck::Passed : IssuerCheck::Failed; }

}  // namespace

// Both bounds are valid: with start 100 and end 200, now 99 is NotYetValid, 100 and 200 are Valid,
// 201 is Expired.
ValidityStatus validity_status(std::int64_t now, std::int64_t start, std::int64_t end) noexcept {
  if (now < start) return ValidityStatus::NotYetValid;
  if (now > end) return ValidityStatus::Expired;
  return ValidityStatus::Valid;
}

std::vector<std::uint8_t> sign_org_user_record(const KeyRecord& record, const rsa_core::RsaPrivateKey& private_key) {
  // The public half supplies the SPKI DER, so the transcript matches what verification rebuilds
  // from the subject key.
  const rsa_core::RsaPublicKey public_key = rsa_core::to_public_key(private_key);
  return rsa_core::sign_pss_sha256(private_key, org_user_transcript(record, public_key.spki_der()));
}

VerificationReport verify_org_user_certificate(const KeyRecord& record, const rsa_core::RsaPublicKey& subject_key,
                                               std::span<const std::uint8_t> user_signature,
                                               std::span<const std::uint8_t> admin_signature,
                                               const rsa_core::RsaPublicKey* admin_key, std::int64_t now) {
  const std::span<const std::uint8_t> der = subject_key.spki_der();
  VerificationReport report = report_for(subject_key, record, now);
  // Checked regardless of the administrator key; a failed self-signature does not skip the issuer
  // checks.
  report.self_signature = verifies(subject_key, org_user_transcript(record, der), user_signature);
  if (admin_key == nullptr) {
    report.issuer_signature = IssuerCheck::NotApplicable;
    report.issuer_fingerprint = IssuerCheck::NotApplicable;
    return report;
  }
  // Rebuilt from the record's window, fingerprint and name plus the member signature as given, so
  // altering any of them fails the issuer signature.
  const std::vector<std::uint8_t> certified =
      org_user_certificate_transcript(record, der, record.validity_start, record.validity_end, record.admin_fingerprint,
                                      record.admin_name, user_signature);
  report.issuer_signature = check(verifies(*admin_key, certified, admin_signature));
  // Separate from the signature: confirms the supplied administrator key is the one the record
  // names.
  report.issuer_fingerprint = check(rsa_core::public_key_fingerprint(*admin_key) == record.admin_fingerprint);
  return report;
}

VerificationReport verify_admin_record(const KeyRecord& record, const rsa_core::RsaPublicKey& subject_key,
                                       std::span<const std::uint8_t> signature, std::int64_t now) {
  VerificationReport report = report_for(subject_key, record, now);
  report.self_signature = verifies(subject_key, admin_transcript(record, subject_key.spki_der()), signature);
  return report;
}

VerificationReport verify_independent_record(const KeyRecord& record, const rsa_core::RsaPublicKey& subject_key,
                                             std::span<const std::uint8_t> signature, std::int64_t now) {
  VerificationReport report = report_for(subject_key, record, now);
  report.self_signature = verifies(subject_key, independent_transcript(record, subject_key.spki_der()), signature);
  return report;
}

}  // namespace rsa_keystore
