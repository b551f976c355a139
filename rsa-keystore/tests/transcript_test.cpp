/*
 * Pins each transcript byte for byte against hexadecimal written out by hand for one sample
 * record. Expected strings are joined from shared pieces in transcript order: identifier and
 * version, kind label, common head, key fields and window. Further tests show the head appends to
 * existing contents, empty texts differ from a space, and each transcript ignores fields its kind
 * lacks.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "rsa_keystore/key_record.hpp"
#include "rsa_keystore/transcript.hpp"
#include "velnari_commun/hex.hpp"

namespace {

using namespace rsa_keystore;
using Bytes = std::vector<std::uint8_t>;

// Hexadecimal written with spaces and line breaks for reading.
Bytes hex(std::string_view spaced) {
  // Every whitespace character is skipped, and a digit string that fails to decode throws.
  std::string digits;
  for (const char ch : spaced) {
    if (!std::isspace(static_cast<unsigned char>(ch))) digits.push_back(ch);
  }
  const auto bytes = velnari_commun::hex_lower_decode(digits);
  if (!bytes) throw std::invalid_argument("bad hex in test");
  return *bytes;
}

// Every field is set, including ones a kind does not use, so the ignore tests can compare changed
// copies. The accented names take 7 bytes each, one more than their letters, showing counts are in
// bytes.
KeyRecord sample_record() {
  KeyRecord r;
  for (std::size_t i = 0; i < r.document_id.size(); ++i) r.document_id[i] = static_cast<std::uint8_t>(i);
  r.created_at = 1700000000;
  r.os = "linux";
  r.version_velnari_aes_core = "2.1.0";
  r.version_velnari_rsa_core = "1.2.0";
  r.version_velnari_rsa_enveloppe = "1.1.0";
  r.version_velnari_rsa_keystore = "1.2.0";
  r.firstname = "Élodie";
  r.lastname = "Müller";
  r.role = "Comptable";
  r.organisation = "ACME Corp";
  // A negative start exercises the two's-complement form of the 8-byte time.
  r.validity_start = -86400;
  r.validity_end = 4102444800;
  for (std::size_t i = 0; i < r.admin_fingerprint.size(); ++i) r.admin_fingerprint[i] = static_cast<std::uint8_t>(i);
  r.admin_name = "Alice Martin";
  return r;
}

const Bytes kDer = {0xde, 0xad, 0xbe, 0xef};  // stands for the subject's SPKI DER

// Head fields 4 to 12, the same for every kind.
constexpr std::string_view kHeadAfterLabel = "0000000e 5253412d5053532d534841323536"  // "RSA-PSS-SHA256"
                                             "00000008 000000006553f100"              // created_at 1700000000
                                             "00000005 6c696e7578"                    // "linux"
                                             "00000005 322e312e30"                    // "2.1.0"
                                             "00000005 312e322e30"                    // "1.2.0"
                                             "00000005 312e312e30"                    // "1.1.0"
                                             "00000005 312e322e30"                    // "1.2.0"
                                             "00000007 c3896c6f646965"                // "Élodie"
                                             "00000007 4dc3bc6c6c6572";               // "Müller"
// The identifier's count is 16, and the version is itself a field: count 4, then the value 1.
constexpr std::string_view kIdAndVersion = "00000010 000102030405060708090a0b0c0d0e0f"
                                           "00000004 00000001";
constexpr std::string_view kKey = "0000000f 53504b492d4445522d626173653634"  // "SPKI-DER-base64"
                                  "00000004 deadbeef";
// Each time is its own field with a count of 8.
constexpr std::string_view kWindow = "00000008 fffffffffffeae80"   // -86400
                                     "00000008 00000000f4865700";  // 4102444800

// Concatenates the pieces in order; hex() later removes their spacing.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) out += part;
  return out;
}

// Ends with the key, no window; reused as the certificate expectation's prefix.
const std::string kMemberHex = join({kIdAndVersion,
                                     "0000001c 636c655f7574696c69736174657572"
                                     "5f6f7267616e69736174696f6e",  // "cle_utilisateur_organisation"
                                     kHeadAfterLabel,
                                     "00000009 436f6d707461626c65",  // "Comptable"
                                     "00000009 41434d4520436f7270",  // "ACME Corp"
                                     kKey});

// Labels enter every transcript, so changing one changes what is signed.
TEST(TranscriptTest, KindLabels) {
  EXPECT_EQ(key_kind_label(KeyKind::Administrator), "cle_admin");
  EXPECT_EQ(key_kind_label(KeyKind::OrganisationMember), "cle_utilisateur_organisation");
  EXPECT_EQ(key_kind_label(KeyKind::IndependentUser), "cle_utilisateur_independant");
}

// Administrator order: head, organisation, key, then window.
TEST(TranscriptTest, AdministratorTranscriptByteForByte) {
  const Bytes expected = hex(join({kIdAndVersion,
                                   "00000009 636c655f61646d696e",  // "cle_admin"
                                   kHeadAfterLabel,
                                   "00000009 41434d4520436f7270",  // "ACME Corp"
                                   kKey, kWindow}));
  EXPECT_EQ(admin_transcript(sample_record(), kDer), expected);
}

// Same layout as the administrator, with the role in place of the organisation.
TEST(TranscriptTest, IndependentTranscriptByteForByte) {
  const Bytes expected = hex(join({kIdAndVersion,
                                   "0000001b 636c655f7574696c69736174657572"
                                   "5f696e646570656e64616e74",  // "cle_utilisateur_independant"
                                   kHeadAfterLabel,
                                   "00000009 436f6d707461626c65",  // "Comptable"
                                   kKey, kWindow}));
  EXPECT_EQ(independent_transcript(sample_record(), kDer), expected);
}

TEST(TranscriptTest, MemberTranscriptByteForByteHasNoWindow) {
  EXPECT_EQ(org_user_transcript(sample_record(), kDer), hex(kMemberHex));
}

// After the member bytes: window, a 32-byte fingerprint field, the name and the 3-byte signature
// as the last field.
TEST(TranscriptTest, CertificateTranscriptNestsTheMemberSignature) {
  const KeyRecord r = sample_record();
  const Bytes signature = {0x01, 0x02, 0x03};
  const Bytes expected = hex(join({kMemberHex, kWindow,
                                   "00000020 000102030405060708090a0b0c0d0e0f"
                                   "101112131415161718191a1b1c1d1e1f",
                                   "0000000c 416c696365204d617274696e",  // "Alice Martin"
                                   "00000003 010203"}));
  EXPECT_EQ(org_user_certificate_transcript(r, kDer, r.validity_start, r.validity_end, r.admin_fingerprint,
                                            r.admin_name, signature),
            expected);
}

// The existing 0x99 stays first, and the one-byte label "x" shows its count of 1.
TEST(TranscriptTest, HeadIsAppendedToWhatTheBufferHolds) {
  Bytes buffer = {0x99};
  write_record_transcript_head(buffer, sample_record(), "x");
  EXPECT_EQ(buffer, hex(join({"99", kIdAndVersion, "00000001 78", kHeadAfterLabel})));
}

TEST(TranscriptTest, EmptyTextsAreFourZeroBytesAndDifferFromASpace) {
  KeyRecord empty = sample_record();
  empty.role.clear();
  empty.organisation.clear();
  // Empty role and organisation each leave only a 4-byte zero count.
  const Bytes expected = hex(join({kIdAndVersion,
                                   "0000001c 636c655f7574696c69736174657572"
                                   "5f6f7267616e69736174696f6e",
                                   kHeadAfterLabel, "00000000", "00000000", kKey}));
  EXPECT_EQ(org_user_transcript(empty, kDer), expected);

  KeyRecord space = empty;
  space.organisation = " ";
  EXPECT_NE(org_user_transcript(space, kDer), org_user_transcript(empty, kDer));
  // A single space adds exactly one content byte, so empty and space give different transcripts.
  EXPECT_EQ(org_user_transcript(space, kDer).size(), org_user_transcript(empty, kDer).size() + 1);
}

TEST(TranscriptTest, FieldsAKindDoesNotHaveAreIgnored) {
  const KeyRecord base = sample_record();
  KeyRecord other = base;
  // Certificate-only fields do not reach either self-signed transcript.
  other.admin_fingerprint.fill(0xFF);
  other.admin_name = "Quelqu'un";
  EXPECT_EQ(admin_transcript(other, kDer), admin_transcript(base, kDer));
  EXPECT_EQ(independent_transcript(other, kDer), independent_transcript(base, kDer));
  // A changed window does not reach the member transcript either.
  other.validity_start = 0;
  other.validity_end = 1;
  EXPECT_EQ(org_user_transcript(other, kDer), org_user_transcript(base, kDer));

  KeyRecord no_role = base;
  // The role is outside the administrator transcript, and the organisation outside the independent
  // one.
  no_role.role = "Autre";
  EXPECT_EQ(admin_transcript(no_role, kDer), admin_transcript(base, kDer));
  KeyRecord no_org = base;
  no_org.organisation = "Autre";
  EXPECT_EQ(independent_transcript(no_org, kDer), independent_transcript(base, kDer));
}

}  // namespace
