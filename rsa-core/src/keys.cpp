/*
 * Builds, copies and encodes the RSA key wrappers on top of OpenSSL EVP_PKEY handles.
 * KeyAccess::public_key builds a public key's handle, SPKI DER and fingerprint once, into a shared
 * immutable bundle, so copying a key, spki_der and public_key_fingerprint do no encoding work. A
 * private key holds a reference-counted handle directly. The DER and PEM readers go through the
 * detail helpers.
 */
#include "rsa_core/keys.hpp"

#include <openssl/rsa.h>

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

}  // namespace

// pkey_ caches the handle inside parts_; this works because parts_ is declared first and so is
// initialised before pkey_ reads it.
RsaPublicKey::RsaPublicKey(std::shared_ptr<const detail::PublicKeyParts> parts) noexcept
    : parts_(std::move(parts)), pkey_(parts_->pkey.get()) {}

RsaPublicKey::RsaPublicKey(const RsaPublicKey& other) noexcept = default;

RsaPublicKey& RsaPublicKey::operator=(const RsaPublicKey& other) noexcept = default;

RsaPublicKey::~RsaPublicKey() = default;

std::span<const std::uint8_t> RsaPublicKey::spki_der() const noexcept { return parts_->der; }

// The fingerprint is hashed before der is moved into the bundle; moving first would hash an
// emptied vector.
RsaPublicKey KeyAccess::public_key(PkeyPtr pkey, std::vector<std::uint8_t> der) {
  const Fingerprint fingerprint = velnari_commun::sha256(der);
  return RsaPublicKey(std::make_shared<const detail::PublicKeyParts>(
      detail::PublicKeyParts{std::move(pkey), std::move(der), fingerprint}));
}

// Each copy takes its own reference, which its destructor releases.
RsaPrivateKey::RsaPrivateKey(const RsaPrivateKey& other) noexcept : pkey_(other.pkey_) { EVP_PKEY_up_ref(pkey_); }

RsaPrivateKey& RsaPrivateKey::operator=(const RsaPrivateKey& other) noexcept {
  // Taking the new reference before releasing the old one keeps self-assignment from freeing the
  // last reference to the handle it is about to keep.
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
  // Any failed setup step gives KeyGeneration; the smart pointers release whatever was already
  // allocated.
  if (!ctx || !exponent || BN_set_word(exponent.get(), kGeneratedExponent) != 1 ||
      EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kGeneratedBits) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), 2) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) != 1) {
    return std::unexpected(RsaCoreError::KeyGeneration);
  }
  EVP_PKEY* raw = nullptr;
  // raw receives a new handle only on success, and PkeyPtr then takes ownership of it.
  if (EVP_PKEY_generate(ctx.get(), &raw) != 1) return std::unexpected(RsaCoreError::KeyGeneration);
  return KeyAccess::private_key(PkeyPtr(raw));
}

RsaPublicKey to_public_key(const RsaPrivateKey& key) {
  ErrorMark mark;
  // Reading back the SPKI encoding leaves no private value in the new handle.
  unsigned char* raw = nullptr;
  // On success i2d_PUBKEY allocates raw; it is copied into der and then freed with OPENSSL_free.
  const int length = i2d_PUBKEY(key.native(), &raw);
  if (length <= 0) velnari_commun::fatal("l'encodage DER d'une clé publique valide ne peut pas échouer");
  std::vector<std::uint8_t> der(raw, raw + length);
  OPENSSL_free(raw);
  return detail::read_own_spki(std::move(der));
}

std::vector<std::uint8_t> public_key_to_der(const RsaPublicKey& key) {
  const std::span<const std::uint8_t> der = key.spki_der();
  return {der.begin(), der.end()};
}

std::string public_key_to_pem(const RsaPublicKey& key) {
  const std::vector<std::uint8_t> der = public_key_to_der(key);
  const velnari_commun::SecretText pem = detail::write_pem("PUBLIC KEY", der);
  // An empty result is the only failure signal write_pem gives here.
  if (pem.empty()) velnari_commun::fatal("l'encodage SPKI d'une clé publique valide ne peut pas échouer");
  return std::string(pem.view());
}

std::expected<RsaPublicKey, RsaCoreError> public_key_from_der(std::span<const std::uint8_t> der) {
  std::optional<RsaPublicKey> key = detail::read_spki(der);
  if (!key) return std::unexpected(RsaCoreError::Malformed);
  return *std::move(key);
}

std::expected<RsaPublicKey, RsaCoreError> public_key_from_pem(std::string_view pem) {
  const std::optional<velnari_commun::SecureBytes> der = detail::read_pem(pem, "PUBLIC KEY");
  if (!der) return std::unexpected(RsaCoreError::Malformed);
  // A PEM key passes through the DER reader, so both readers accept exactly the same keys.
  return public_key_from_der(*der);
}

Fingerprint public_key_fingerprint(const RsaPublicKey& key) { return KeyAccess::parts(key).fingerprint; }

std::uint32_t modulus_bits(const RsaPublicKey& key) {
  // The size is in whole bytes, so both a 4096-bit and a 4095-bit modulus give 512 bytes, which is
  // 4096 bits. A size of zero or less gives 0.
  const int bytes = EVP_PKEY_get_size(key.native());
  return bytes > 0 ? static_cast<std::uint32_t>(bytes) * 8U : 0U;
}

}  // namespace rsa_core
