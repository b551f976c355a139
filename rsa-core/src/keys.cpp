#include "rsa_core/keys.hpp"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <climits>

#include "ossl.hpp"
#include "velnari_commun/fatal.hpp"
#include "velnari_commun/sha256.hpp"

namespace rsa_core {

using detail::BnPtr;
using detail::ErrorMark;
using detail::KeyAccess;
using detail::PkeyCtxPtr;
using detail::PkeyPtr;

namespace {

constexpr unsigned kGeneratedBits = 4096;
constexpr unsigned long kGeneratedExponent = 65537;
constexpr int kMaxModulusBits = 4096;
constexpr int kMaxExponentBits = 33;

// Public keys with a huge modulus or exponent would cost every peer dearly.
bool acceptable_public_key(const EVP_PKEY* pkey) {
  if (!EVP_PKEY_is_a(pkey, "RSA")) return false;
  BIGNUM* n_raw = nullptr;
  BIGNUM* e_raw = nullptr;
  const bool got_n = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n_raw) == 1;
  BnPtr n(n_raw);
  const bool got_e = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e_raw) == 1;
  BnPtr e(e_raw);
  if (!got_n || !got_e) return false;
  if (BN_num_bits(n.get()) > kMaxModulusBits || !BN_is_odd(n.get())) return false;
  if (!BN_is_odd(e.get()) || BN_is_one(e.get()) || BN_is_negative(e.get())) return false;
  if (BN_num_bits(e.get()) > kMaxExponentBits) return false;
  return BN_cmp(e.get(), n.get()) < 0;
}

int der_length(const RsaPublicKey& key) {
  const int length = i2d_PUBKEY(key.native(), nullptr);
  if (length <= 0) velnari_commun::fatal("l'encodage DER d'une clé publique valide ne peut pas échouer");
  return length;
}

}  // namespace

RsaPublicKey::RsaPublicKey(const RsaPublicKey& other) noexcept : pkey_(other.pkey_) { EVP_PKEY_up_ref(pkey_); }

RsaPublicKey& RsaPublicKey::operator=(const RsaPublicKey& other) noexcept {
  EVP_PKEY_up_ref(other.pkey_);
  EVP_PKEY_free(pkey_);
  pkey_ = other.pkey_;
  return *this;
}

RsaPublicKey::~RsaPublicKey() { EVP_PKEY_free(pkey_); }

RsaPrivateKey::RsaPrivateKey(const RsaPrivateKey& other) noexcept : pkey_(other.pkey_) { EVP_PKEY_up_ref(pkey_); }

RsaPrivateKey& RsaPrivateKey::operator=(const RsaPrivateKey& other) noexcept {
  EVP_PKEY_up_ref(other.pkey_);
  EVP_PKEY_free(pkey_);
  pkey_ = other.pkey_;
  return *this;
}

RsaPrivateKey::~RsaPrivateKey() { EVP_PKEY_free(pkey_); }

std::expected<RsaPrivateKey, RsaCoreError> generate_key_pair() {
  ErrorMark mark;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  BnPtr exponent(BN_new());
  if (!ctx || !exponent || BN_set_word(exponent.get(), kGeneratedExponent) != 1 ||
      EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kGeneratedBits) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), 2) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) != 1) {
    return std::unexpected(RsaCoreError::KeyGeneration);
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &raw) != 1) return std::unexpected(RsaCoreError::KeyGeneration);
  return KeyAccess::private_key(PkeyPtr(raw));
}

RsaPublicKey to_public_key(const RsaPrivateKey& key) {
  ErrorMark mark;
  // Going through the SPKI encoding leaves no private value in the new handle.
  const int length = i2d_PUBKEY(key.native(), nullptr);
  std::vector<std::uint8_t> der(length > 0 ? static_cast<std::size_t>(length) : 0);
  unsigned char* out = der.data();
  if (length <= 0 || i2d_PUBKEY(key.native(), &out) != length) {
    velnari_commun::fatal("l'encodage DER d'une clé publique valide ne peut pas échouer");
  }
  const unsigned char* in = der.data();
  PkeyPtr pkey(d2i_PUBKEY(nullptr, &in, length));
  if (!pkey) velnari_commun::fatal("l'encodage DER d'une clé publique valide ne peut pas échouer");
  return KeyAccess::public_key(std::move(pkey));
}

std::vector<std::uint8_t> public_key_to_der(const RsaPublicKey& key) {
  ErrorMark mark;
  const int length = der_length(key);
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (i2d_PUBKEY(key.native(), &out) != length) {
    velnari_commun::fatal("l'encodage DER d'une clé publique valide ne peut pas échouer");
  }
  return der;
}

std::string public_key_to_pem(const RsaPublicKey& key) {
  const std::vector<std::uint8_t> der = public_key_to_der(key);
  const velnari_commun::SecretText pem = detail::write_pem("PUBLIC KEY", der);
  if (pem.empty()) velnari_commun::fatal("l'encodage SPKI d'une clé publique valide ne peut pas échouer");
  return std::string(pem.view());
}

std::expected<RsaPublicKey, RsaCoreError> public_key_from_der(std::span<const std::uint8_t> der) {
  ErrorMark mark;
  if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return std::unexpected(RsaCoreError::Malformed);
  const unsigned char* in = der.data();
  PkeyPtr pkey(d2i_PUBKEY(nullptr, &in, static_cast<long>(der.size())));
  if (!pkey || in != der.data() + der.size() || !acceptable_public_key(pkey.get())) {
    return std::unexpected(RsaCoreError::Malformed);
  }
  return KeyAccess::public_key(std::move(pkey));
}

std::expected<RsaPublicKey, RsaCoreError> public_key_from_pem(std::string_view pem) {
  const std::optional<velnari_commun::SecureBytes> der = detail::read_pem(pem, "PUBLIC KEY");
  if (!der) return std::unexpected(RsaCoreError::Malformed);
  return public_key_from_der(*der);
}

Fingerprint public_key_fingerprint(const RsaPublicKey& key) { return velnari_commun::sha256(public_key_to_der(key)); }

std::uint32_t modulus_bits(const RsaPublicKey& key) {
  const int bytes = EVP_PKEY_get_size(key.native());
  return bytes > 0 ? static_cast<std::uint32_t>(bytes) * 8U : 0U;
}

}  // namespace rsa_core
