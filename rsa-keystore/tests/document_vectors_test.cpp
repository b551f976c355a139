// Documents signed by an independent implementation: our transcripts must
// match theirs byte for byte for the signatures to verify.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

#include "rsa_keystore/verify.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_commun/hex.hpp"

namespace {

using namespace rsa_keystore;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Fixed time, so the expected validity verdicts do not depend on the clock.
constexpr std::int64_t kNow = 1750000000;  // inside 2020-2100

// Reads one vector from the directory folder under the test data root; malformed JSON throws.
json load(const std::string& name) {
  std::ifstream in(std::string(VELNARI_TEST_DATA_DIR) + "/directory/" + name);
  return json::parse(in);
}

// Bad base64 throws, so a broken vector fails the test rather than yielding empty bytes.
Bytes base64(const json& value) {
  const auto bytes = velnari_commun::base64_decode(value.get<std::string>());
  if (!bytes) throw std::runtime_error("bad base64 in vector");
  return *bytes;
}

rsa_core::RsaPublicKey key_of(const json& value) {
  const auto key = rsa_core::public_key_from_der(base64(value));
  if (!key) throw std::runtime_error("bad key in vector");
  return *key;
}

// Texts are copied exactly as read, since the signatures cover them byte for byte.
KeyRecord record_of(const json& doc) {
  KeyRecord r;
  std::string id = doc.at("document_id").get<std::string>();
  // Dashes are dropped so the remaining hex digits decode into the 16-byte identifier; a bad digit
  // or length throws.
  std::erase(id, '-');
  if (!velnari_commun::hex_lower_decode_into(id, r.document_id)) throw std::runtime_error("bad id in vector");
  r.created_at = doc.at("created_at").get<std::int64_t>();
  r.os = doc.at("os");
  r.version_velnari_aes_core = doc.at("version_velnari_aes_core");
  r.version_velnari_rsa_core = doc.at("version_velnari_rsa_core");
  r.version_velnari_rsa_enveloppe = doc.at("version_velnari_rsa_enveloppe");
  r.version_velnari_rsa_keystore = doc.at("version_velnari_rsa_keystore");
  r.firstname = doc.at("identity").at("firstname");
  r.lastname = doc.at("identity").at("lastname");
  // A missing role or organisation becomes empty, which encodes as a zero-length field.
  r.role = doc.value("role", "");
  r.organisation = doc.value("organisation", "");
  r.validity_start = doc.at("date").at("start").get<std::int64_t>();
  r.validity_end = doc.at("date").at("end").get<std::int64_t>();
  // Only member certificates carry these; the fingerprint must decode to exactly its size, and the
  // administrator name is read only alongside it.
  if (doc.contains("admin_fingerprint")) {
    const Bytes fp = base64(doc.at("admin_fingerprint"));
    if (fp.size() != r.admin_fingerprint.size()) throw std::runtime_error("bad fingerprint in vector");
    std::copy(fp.begin(), fp.end(), r.admin_fingerprint.begin());
    r.admin_name = doc.at("admin_nom");
  }
  return r;
}

// Dispatches on document_type; any type other than the two self-signed ones is checked as a member
// certificate against the given administrator key, so its issuer checks run.
VerificationReport verify_file(const std::string& name, const rsa_core::RsaPublicKey& admin_key) {
  const json doc = load(name);
  const KeyRecord r = record_of(doc);
  const std::string type = doc.at("document_type");
  if (type == "cle_admin") {
    return verify_admin_record(r, key_of(doc.at("admin_key_public")), base64(doc.at("signature")), kNow);
  }
  if (type == "cle_utilisateur_independant") {
    return verify_independent_record(r, key_of(doc.at("key_public")), base64(doc.at("user_signature")), kNow);
  }
  return verify_org_user_certificate(r, key_of(doc.at("key_public")), base64(doc.at("user_signature")),
                                     base64(doc.at("admin_signature")), &admin_key, kNow);
}

TEST(DocumentVectorsTest, ReportsMatchTheExpectedVerdicts) {
  // The administrator key comes from its own document and is passed to every member check.
  const rsa_core::RsaPublicKey admin_key = key_of(load("ACME_Corp_admin.json").at("admin_key_public"));
  const VerificationReport admin = verify_file("ACME_Corp_admin.json", admin_key);
  EXPECT_TRUE(admin.self_signature);
  EXPECT_EQ(admin.validity, ValidityStatus::Valid);
  // Self-signed records never fill the issuer checks.
  EXPECT_EQ(admin.issuer_signature, IssuerCheck::NotApplicable);

  const VerificationReport trusted = verify_file("Dupont_Jean_Luc.json", admin_key);
  EXPECT_TRUE(trusted.self_signature);
  EXPECT_EQ(trusted.validity, ValidityStatus::Valid);
  EXPECT_EQ(trusted.issuer_signature, IssuerCheck::Passed);
  EXPECT_EQ(trusted.issuer_fingerprint, IssuerCheck::Passed);

  const VerificationReport modified = verify_file("Müller_Élodie.json", admin_key);
  // The altered document may break either signature depending on which field changed, so either
  // failure passes.
  EXPECT_TRUE(!modified.self_signature || modified.issuer_signature == IssuerCheck::Failed);

  const VerificationReport out_of_date = verify_file("Durand_Paul.json", admin_key);
  EXPECT_TRUE(out_of_date.self_signature);
  // Expired and not yet valid both satisfy this, while the self-signature must still verify.
  EXPECT_NE(out_of_date.validity, ValidityStatus::Valid);

  const VerificationReport independent = verify_file("Bernard_Lucie.json", admin_key);
  EXPECT_TRUE(independent.self_signature);
  EXPECT_EQ(independent.validity, ValidityStatus::Valid);

  // A window starting after kNow keeps a good signature but reports NotYetValid.
  const VerificationReport future = verify_file("Petit_Marc.json", admin_key);
  EXPECT_TRUE(future.self_signature);
  EXPECT_EQ(future.validity, ValidityStatus::NotYetValid);
}

}  // namespace
