/*
 * Tests the checks on signed key records: the validity window, self-signed administrator and
 * independent records, and member certificates that a member signs and an administrator
 * countersigns. The four fixture private keys are loaded once into a shared static set. Helpers
 * build a record with fixed field values, issue a certificate (the member's signature first, then
 * the administrator's over a transcript that nests it), and verify it against the member's public
 * key. Each test signs a baseline and checks the report. It then changes one field, signature or
 * key and checks which of the self signature, issuer signature and issuer fingerprint checks
 * change.
 */
#include <gtest/gtest.h>

#include <functional>

#include "rsa_core/sign.hpp"
#include "rsa_keystore/transcript.hpp"
#include "rsa_keystore/verify.hpp"
#include "velnari_test_support/fixture_keys.hpp"

namespace {

using namespace rsa_keystore;
using rsa_core::RsaPrivateKey;
using rsa_core::RsaPublicKey;
using velnari_test_support::FixtureKey;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kStart = 1577836800;  // 2020-01-01
constexpr std::int64_t kEnd = 4102444800;    // 2100-01-01
// Lies between kStart and kEnd, so any record or certificate checked at the default time falls
// inside its window.
constexpr std::int64_t kNow = 1750000000;

// Loads with no password (std::nullopt); throws when loading fails so that a test cannot go on
// with an empty key.
RsaPrivateKey fixture(FixtureKey which) {
  auto key = rsa_core::private_key_from_pkcs8_pem(velnari_test_support::fixture_key_pem(which), std::nullopt);
  if (!key) throw std::runtime_error("fixture key does not load");
  return *key;
}

// The transcripts take the subject's public key as DER, so every signature made here binds the
// exact key bytes as well as the record fields.
Bytes der_of(const RsaPrivateKey& key) { return rsa_core::public_key_to_der(rsa_core::to_public_key(key)); }

// Fills every field the transcripts cover with fixed values and leaves the administrator fields at
// their defaults. Callers pass an empty role for administrators and an empty organisation for
// independents and signature requests.
KeyRecord record(std::string role, std::string organisation) {
  KeyRecord r;
  r.document_id = {0x97, 0x50, 0x19, 0xbb, 0x65, 0xd2, 0x49, 0x91, 0xb9, 0x7a, 0x12, 0xb2, 0x7b, 0x1e, 0x9c, 0xb3};
  r.created_at = 1700000100;
  r.os = "linux";
  r.version_velnari_aes_core = "0.1.0";
  r.version_velnari_rsa_core = "0.1.0";
  r.version_velnari_rsa_enveloppe = "0.1.0";
  r.version_velnari_rsa_keystore = "0.1.0";
  r.firstname = "Jean-Luc";
  r.lastname = "Dupont";
  r.role = std::move(role);
  r.organisation = std::move(organisation);
  r.validity_start = kStart;
  r.validity_end = kEnd;
  return r;
}

// Loaded in declaration order on the first call to keys(); member and independent are the
// subjects, admin the issuer and other_admin the wrong issuer.
struct Keys {
  RsaPrivateKey admin = fixture(FixtureKey::Admin1);
  RsaPrivateKey other_admin = fixture(FixtureKey::Admin2);
  RsaPrivateKey member = fixture(FixtureKey::Carol);
  RsaPrivateKey independent = fixture(FixtureKey::Dave);
};

// The function-local static loads the keys once per program instead of once per test.
const Keys& keys() {
  static const Keys k;
  return k;
}

// A member certificate as an administrator issues it: the member signs its
// record, then the administrator signs the record with window, its own
// fingerprint and name, and the member's signature.
struct Certificate {
  KeyRecord record;
  Bytes user_signature;
  Bytes admin_signature;
};

Certificate issue(KeyRecord r, const RsaPrivateKey& member, const RsaPrivateKey& admin) {
  // The administrator fields are filled before the member signs, though the member's transcript
  // does not cover them: the admin name case below leaves the self signature passing.
  r.admin_fingerprint = rsa_core::public_key_fingerprint(rsa_core::to_public_key(admin));
  r.admin_name = "Alice Martin";
  Certificate c{r, sign_org_user_record(r, member), {}};
  // The window, fingerprint and name come from the record, and the member's signature is part of
  // what is signed, so changing any of them later breaks this signature.
  c.admin_signature = rsa_core::sign_pss_sha256(
      admin, org_user_certificate_transcript(r, der_of(member), r.validity_start, r.validity_end, r.admin_fingerprint,
                                             r.admin_name, c.user_signature));
  return c;
}

// Always verifies against the member fixture key; a null admin_key makes both issuer checks
// NotApplicable, and `now` defaults to kNow.
VerificationReport check(const Certificate& c, const RsaPublicKey* admin_key, std::int64_t now = kNow) {
  return verify_org_user_certificate(c.record, rsa_core::to_public_key(keys().member), c.user_signature,
                                     c.admin_signature, admin_key, now);
}

// Fields that hold whatever the outcome: the 32-character length pins the algorithm text exactly,
// and the 4096-bit size matches the fixture keys.
void expect_common_fields(const VerificationReport& report, const RsaPrivateKey& subject) {
  EXPECT_EQ(report.subject_fingerprint, rsa_core::public_key_fingerprint(rsa_core::to_public_key(subject)));
  EXPECT_EQ(report.algorithm, "RSA (SPKI rsaEncryption, PKCS#1)");
  EXPECT_EQ(report.algorithm.size(), 32U);
  EXPECT_EQ(report.key_size, 4096U);
  EXPECT_TRUE(report.final_flag);
}

// Both bounds count as inside the window, negative times before 1970 work, and a start after the
// end never gives Valid.
TEST(ValidityTest, BoundsAreInclusiveAndSigned) {
  struct Case {
    std::int64_t now, start, end;
    ValidityStatus expected;
  };
  // For start 100 and end 50: now 99 and 75 are before the start, so NotYetValid; now 100 and 200
  // are not before the start but are after the end, so Expired.
  const Case cases[] = {
      {kStart - 1, kStart, kEnd, ValidityStatus::NotYetValid},
      {kStart, kStart, kEnd, ValidityStatus::Valid},
      {kEnd, kStart, kEnd, ValidityStatus::Valid},
      {kEnd + 1, kStart, kEnd, ValidityStatus::Expired},
      {-1000, -2000, -1000, ValidityStatus::Valid},  // before 1970
      {-999, -2000, -1000, ValidityStatus::Expired},
      {-2001, -2000, -1000, ValidityStatus::NotYetValid},
      {0, 0, 0, ValidityStatus::Valid},
      // A start after the end is never valid.
      {99, 100, 50, ValidityStatus::NotYetValid},
      {100, 100, 50, ValidityStatus::Expired},
      {75, 100, 50, ValidityStatus::NotYetValid},
      {200, 100, 50, ValidityStatus::Expired},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validity_status(c.now, c.start, c.end), c.expected) << c.now << " " << c.start << " " << c.end;
  }
  // Pins the numeric values of the enumerators as well as their names.
  EXPECT_EQ(static_cast<int>(ValidityStatus::NotYetValid), 0);
  EXPECT_EQ(static_cast<int>(ValidityStatus::Valid), 1);
  EXPECT_EQ(static_cast<int>(ValidityStatus::Expired), 2);
}

// An administrator record has an empty role and no issuer, so both issuer checks report
// NotApplicable at every point of the window.
TEST(AdminRecordTest, SelfSignedRecordVerifiesAtTheWindowsEdges) {
  const KeyRecord r = record("", "ACME Corp");
  const Bytes signature = rsa_core::sign_pss_sha256(keys().admin, admin_transcript(r, der_of(keys().admin)));
  const RsaPublicKey key = rsa_core::to_public_key(keys().admin);
  const std::pair<std::int64_t, ValidityStatus> times[] = {{kStart - 1, ValidityStatus::NotYetValid},
                                                           {kStart, ValidityStatus::Valid},
                                                           {kEnd, ValidityStatus::Valid},
                                                           {kEnd + 1, ValidityStatus::Expired}};
  for (const auto& [now, validity] : times) {
    const VerificationReport report = verify_admin_record(r, key, signature, now);
    expect_common_fields(report, keys().admin);
    EXPECT_EQ(report.validity, validity) << now;
    EXPECT_TRUE(report.self_signature);
    EXPECT_EQ(report.issuer_signature, IssuerCheck::NotApplicable);
    EXPECT_EQ(report.issuer_fingerprint, IssuerCheck::NotApplicable);
  }
  // The same signature checked under the other administrator's key must fail.
  EXPECT_FALSE(verify_admin_record(r, rsa_core::to_public_key(keys().other_admin), signature, kNow).self_signature);
}

// Each change is as small as it can be: one bit, one second, a letter's case or a trailing space.
// The transcript must cover each listed field byte for byte, with no normalisation.
TEST(AdminRecordTest, ChangingAnyCoveredFieldBreaksTheSignature) {
  const KeyRecord base = record("", "ACME Corp");
  const Bytes signature = rsa_core::sign_pss_sha256(keys().admin, admin_transcript(base, der_of(keys().admin)));
  const RsaPublicKey key = rsa_core::to_public_key(keys().admin);
  ASSERT_TRUE(verify_admin_record(base, key, signature, kNow).self_signature);

  const std::pair<const char*, std::function<void(KeyRecord&)>> changes[] = {
      {"document_id", [](KeyRecord& r) { r.document_id[15] ^= 1; }},
      {"created_at", [](KeyRecord& r) { r.created_at += 1; }},
      {"os", [](KeyRecord& r) { r.os = "Linux"; }},
      {"aes_core", [](KeyRecord& r) { r.version_velnari_aes_core = "0.1.1"; }},
      {"rsa_core", [](KeyRecord& r) { r.version_velnari_rsa_core = "0.1.0 "; }},
      {"rsa_enveloppe", [](KeyRecord& r) { r.version_velnari_rsa_enveloppe = ""; }},
      {"rsa_keystore", [](KeyRecord& r) { r.version_velnari_rsa_keystore = "0.2.0"; }},
      {"firstname case", [](KeyRecord& r) { r.firstname = "jean-Luc"; }},
      {"lastname trailing space", [](KeyRecord& r) { r.lastname = "Dupont "; }},
      {"organisation", [](KeyRecord& r) { r.organisation = "ACME corp"; }},
      {"start", [](KeyRecord& r) { r.validity_start -= 1; }},
      {"end", [](KeyRecord& r) { r.validity_end += 1; }},
  };
  for (const auto& [name, change] : changes) {
    KeyRecord changed = base;
    change(changed);
    EXPECT_FALSE(verify_admin_record(changed, key, signature, kNow).self_signature) << name;
  }
}

TEST(IndependentRecordTest, SelfSignedRecordVerifiesAndRoleIsCovered) {
  const KeyRecord r = record("Auditeur", "");
  const Bytes signature =
      rsa_core::sign_pss_sha256(keys().independent, independent_transcript(r, der_of(keys().independent)));
  const RsaPublicKey key = rsa_core::to_public_key(keys().independent);
  // An independent record has a role and an empty organisation, and like an administrator record
  // has no issuer.
  const VerificationReport report = verify_independent_record(r, key, signature, kNow);
  expect_common_fields(report, keys().independent);
  EXPECT_EQ(report.validity, ValidityStatus::Valid);
  EXPECT_TRUE(report.self_signature);
  EXPECT_EQ(report.issuer_signature, IssuerCheck::NotApplicable);
  EXPECT_EQ(report.issuer_fingerprint, IssuerCheck::NotApplicable);

  KeyRecord changed = r;
  changed.role = "auditeur";
  EXPECT_FALSE(verify_independent_record(changed, key, signature, kNow).self_signature);
  // An administrator's transcript of the same record is another byte string.
  EXPECT_FALSE(verify_admin_record(r, key, signature, kNow).self_signature);
  // A signature one byte short is reported as a failed self signature and does not throw.
  EXPECT_FALSE(verify_independent_record(r, key, Bytes(signature.begin(), signature.end() - 1), kNow).self_signature);
}

TEST(MemberCertificateTest, SignOrgUserRecordSignsTheMemberTranscript) {
  const KeyRecord r = record("Comptable", "");
  const Bytes signature = sign_org_user_record(r, keys().member);
  // 512 bytes is the length of a signature under a 4096-bit modulus.
  EXPECT_EQ(signature.size(), 512U);
  EXPECT_TRUE(rsa_core::verify_pss_sha256(rsa_core::to_public_key(keys().member),
                                          org_user_transcript(r, der_of(keys().member)), signature)
                  .has_value());
}

TEST(MemberCertificateTest, IssuerChecksPassFailOrDoNotApply) {
  const Certificate c = issue(record("Comptable", "ACME Corp"), keys().member, keys().admin);
  const RsaPublicKey admin = rsa_core::to_public_key(keys().admin);
  const RsaPublicKey other_admin = rsa_core::to_public_key(keys().other_admin);

  const VerificationReport good = check(c, &admin);
  expect_common_fields(good, keys().member);
  EXPECT_EQ(good.validity, ValidityStatus::Valid);
  EXPECT_TRUE(good.self_signature);
  EXPECT_EQ(good.issuer_signature, IssuerCheck::Passed);
  EXPECT_EQ(good.issuer_fingerprint, IssuerCheck::Passed);

  // The record names Admin1's fingerprint, so under Admin2's key both the signature and the
  // fingerprint checks fail.
  const VerificationReport wrong_admin = check(c, &other_admin);
  EXPECT_TRUE(wrong_admin.self_signature);
  EXPECT_EQ(wrong_admin.issuer_signature, IssuerCheck::Failed);
  EXPECT_EQ(wrong_admin.issuer_fingerprint, IssuerCheck::Failed);

  const VerificationReport none = check(c, nullptr);
  EXPECT_TRUE(none.self_signature);
  EXPECT_EQ(none.issuer_signature, IssuerCheck::NotApplicable);
  EXPECT_EQ(none.issuer_fingerprint, IssuerCheck::NotApplicable);

  Certificate garbage = c;  // without a key the administrator fields are not looked at
  garbage.record.admin_fingerprint.fill(0);
  garbage.record.admin_name = "";
  garbage.admin_signature = {0x00};
  const VerificationReport still_none = check(garbage, nullptr);
  EXPECT_TRUE(still_none.self_signature);
  EXPECT_EQ(still_none.issuer_signature, IssuerCheck::NotApplicable);
  EXPECT_EQ(still_none.issuer_fingerprint, IssuerCheck::NotApplicable);
}

// The signature is genuine, but the fingerprint in the record is not the verifying key's. The two
// issuer checks are therefore judged separately: one passes, the other fails.
TEST(MemberCertificateTest, FingerprintCheckFailsWhenTheRecordNamesAnotherAdministrator) {
  // The administrator signs a record that names another administrator's fingerprint.
  KeyRecord r = record("Comptable", "ACME Corp");
  Certificate c{r, sign_org_user_record(r, keys().member), {}};
  c.record.admin_fingerprint = rsa_core::public_key_fingerprint(rsa_core::to_public_key(keys().other_admin));
  c.record.admin_name = "Alice Martin";
  c.admin_signature = rsa_core::sign_pss_sha256(
      keys().admin, org_user_certificate_transcript(c.record, der_of(keys().member), kStart, kEnd,
                                                    c.record.admin_fingerprint, c.record.admin_name, c.user_signature));
  const RsaPublicKey admin = rsa_core::to_public_key(keys().admin);
  const VerificationReport report = check(c, &admin);
  EXPECT_EQ(report.issuer_signature, IssuerCheck::Passed);
  EXPECT_EQ(report.issuer_fingerprint, IssuerCheck::Failed);
}

// The administrator's signature covers the record as changed and passes. The member's signature
// was made over the empty organisation, so the self signature fails.
TEST(MemberCertificateTest, AChangedOrganisationFailsTheSelfSignatureEvenWhenTheAdministratorSignsIt) {
  // The member signs with an empty organisation (a signature request); the
  // administrator certifies the record with its organisation filled in.
  const KeyRecord requested = record("Comptable", "");
  const Bytes user_signature = sign_org_user_record(requested, keys().member);
  Certificate c{requested, user_signature, {}};
  c.record.organisation = "ACME Corp";
  c.record.admin_fingerprint = rsa_core::public_key_fingerprint(rsa_core::to_public_key(keys().admin));
  c.record.admin_name = "Alice Martin";
  c.admin_signature = rsa_core::sign_pss_sha256(
      keys().admin, org_user_certificate_transcript(c.record, der_of(keys().member), kStart, kEnd,
                                                    c.record.admin_fingerprint, c.record.admin_name, user_signature));
  const RsaPublicKey admin = rsa_core::to_public_key(keys().admin);
  const VerificationReport report = check(c, &admin);
  EXPECT_FALSE(report.self_signature);
  EXPECT_EQ(report.issuer_signature, IssuerCheck::Passed);
  EXPECT_EQ(report.issuer_fingerprint, IssuerCheck::Passed);
}

// The member's transcript leaves out the window and the administrator fields, so these changes
// break only the issuer signature.
TEST(MemberCertificateTest, WindowAndAdministratorFieldsAreCoveredByTheAdministratorOnly) {
  const Certificate c = issue(record("Comptable", "ACME Corp"), keys().member, keys().admin);
  const RsaPublicKey admin = rsa_core::to_public_key(keys().admin);
  const std::pair<const char*, std::function<void(Certificate&)>> changes[] = {
      {"start", [](Certificate& x) { x.record.validity_start -= 1; }},
      {"end", [](Certificate& x) { x.record.validity_end += 1; }},
      {"admin name", [](Certificate& x) { x.record.admin_name = "Alice martin"; }},
      {"admin signature", [](Certificate& x) { x.admin_signature[7] ^= 1; }},
  };
  for (const auto& [name, change] : changes) {
    Certificate changed = c;
    change(changed);
    const VerificationReport report = check(changed, &admin);
    EXPECT_TRUE(report.self_signature) << name;
    EXPECT_EQ(report.issuer_signature, IssuerCheck::Failed) << name;
  }
  Certificate changed_user = c;  // the member's signature is nested in what the administrator signed
  // Flipping one bit of the member's signature fails the self check directly, and also the issuer
  // check, whose transcript holds that signature.
  changed_user.user_signature[3] ^= 1;
  const VerificationReport report = check(changed_user, &admin);
  EXPECT_FALSE(report.self_signature);
  EXPECT_EQ(report.issuer_signature, IssuerCheck::Failed);
}

// The window comes from the certified record; the last case passes no administrator key to show
// that validity is judged without one.
TEST(MemberCertificateTest, ValidityUsesTheCertifiedWindow) {
  const Certificate c = issue(record("Comptable", "ACME Corp"), keys().member, keys().admin);
  const RsaPublicKey admin = rsa_core::to_public_key(keys().admin);
  EXPECT_EQ(check(c, &admin, kStart - 1).validity, ValidityStatus::NotYetValid);
  EXPECT_EQ(check(c, &admin, kStart).validity, ValidityStatus::Valid);
  EXPECT_EQ(check(c, &admin, kEnd).validity, ValidityStatus::Valid);
  EXPECT_EQ(check(c, nullptr, kEnd + 1).validity, ValidityStatus::Expired);
}

}  // namespace
