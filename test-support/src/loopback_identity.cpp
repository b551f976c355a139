/*
 * Creates the TLS identities and the small shared helpers used by the loopback test server: error
 * checks, PEM key parsing, SPKI fingerprints, RSA-PSS verification, signed-message layout, UUID
 * text, the clock and ASCII lowercasing. identity() builds three self-signed P-256 certificates
 * for localhost on its first call and keeps them for the life of the process. The first two are
 * valid from one day ago for 30 days, and the third expired one day ago. A fingerprint is the
 * SHA-256 of a key's DER SubjectPublicKeyInfo, and the server's pins are built from it.
 */
#include "loopback_detail.hpp"

namespace velnari_test_support::loopback {
namespace {

// Day counts are offsets from now in seconds. For example, (-30, -1) gives notBefore = now -
// 2,592,000 s and notAfter = now - 86,400 s, so the certificate is already expired. The
// certificate is self-signed: the issuer name is its own subject, and its own key signs it.
Identity make_identity(long not_before_days, long not_after_days) {
  Identity id;
  id.key = EVP_EC_gen("P-256");
  id.cert = X509_new();
  check(id.key && id.cert, "génération de clé");
  // The value 2 means X.509 v3, which the subjectAltName extension below needs.
  X509_set_version(id.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(id.cert), static_cast<long>(velnari_commun::random_array<4>()[0]) + 1);
  X509_gmtime_adj(X509_getm_notBefore(id.cert), not_before_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(id.cert), not_after_days * 86400);
  X509_NAME* name = X509_get_subject_name(id.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(id.cert, name);
  X509_set_pubkey(id.cert, id.key);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject here, so the extension is built in a self-signed
  // context.
  X509V3_set_ctx(&ctx, id.cert, id.cert, nullptr, nullptr, 0);
  // A DNS:localhost alternative name lets hostname checks against localhost match this
  // certificate.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost");
  check(san != nullptr, "extension du certificat");
  X509_add_ext(id.cert, san, -1);
  X509_EXTENSION_free(san);
  check(X509_sign(id.cert, id.key, EVP_sha256()) > 0, "signature du certificat");
  return id;
}

}  // namespace

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("serveur de test : ") + what);
}

// Function-local static initialisation runs once, even under concurrent first calls. The enum
// value is used directly as an index, so TlsIdentity's values have to stay within 0 to 2.
const Identity& identity(TlsIdentity which) {
  static const std::array<Identity, 3> all = {make_identity(-1, 30), make_identity(-1, 30), make_identity(-30, -1)};
  return all[static_cast<std::size_t>(which)];
}

Fingerprint spki_fingerprint(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(key, &der);
  // Ownership of the DER buffer is taken before check() can throw, so the buffer is freed on both
  // paths.
  const velnari_commun::OpensslBytes owned(der);
  check(len > 0, "encodage SPKI");
  return sha256({der, static_cast<std::size_t>(len)});
}

// The text is tried first as a public key and then as a private key. Each attempt gets a fresh
// memory BIO because a failed read has already consumed the first one. The returned pointer frees
// the key with EVP_PKEY_free.
std::shared_ptr<EVP_PKEY> read_key(std::string_view pem) {
  auto read = [pem](bool is_public) -> EVP_PKEY* {
    velnari_commun::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return is_public ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)
                     : PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  };
  EVP_PKEY* key = read(true);
  if (!key) key = read(false);
  check(key != nullptr, "clé PEM illisible");
  return {key, EVP_PKEY_free};
}

// Checks an RSA-PSS signature over SHA-256, with MGF1 SHA-256 and a 32-byte salt. Any step that
// fails yields false rather than an exception. pctx belongs to the digest context and is not freed
// separately.
bool verify_pss(EVP_PKEY* key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) {
  velnari_commun::MdCtxPtr md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  return md && EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, key) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
         EVP_DigestVerify(md.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// A label length (32-bit big-endian), the label, then the fixed-size fields.
Bytes signed_message(std::string_view label, std::initializer_list<std::span<const std::uint8_t>> fields) {
  Bytes out;
  velnari_commun::ByteWriter writer(out);
  writer.field(label);
  for (auto f : fields) writer.raw(f);
  return out;
}

// The 16-byte id becomes 32 hex characters, which are split 8-4-4-4-12. For example,
// "00112233445566778899aabbccddeeff" becomes "00112233-4455-6677-8899-aabbccddeeff".
std::string uuid_text(const AccountId& id) {
  std::string hex = velnari_commun::hex_lower(id);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Unix time in whole seconds. It is compared with a token's expires_at.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Only ASCII A to Z are changed, and every other byte passes through, so the result does not
// depend on the locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace velnari_test_support::loopback
