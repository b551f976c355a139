#pragma once

// OpenSSL ownership helpers of this module's own types, beside the shared ones.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rsa_core/keys.hpp"
#include "velnari_commun/openssl_ptr.hpp"
#include "velnari_commun/secure_buffer.hpp"

namespace rsa_core {

namespace detail {

template <auto Free>
using Deleter = velnari_commun::FreeWith<Free>;

using velnari_commun::BioPtr;
using velnari_commun::BnPtr;
using velnari_commun::CipherCtxPtr;
using velnari_commun::CipherPtr;
using velnari_commun::MdCtxPtr;
using velnari_commun::PkeyCtxPtr;
using velnari_commun::PkeyPtr;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;
using SigPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG_free>>;

// What the copies of one public key share.
struct PublicKeyParts {
  PkeyPtr pkey;
  std::vector<std::uint8_t> der;  // canonical SubjectPublicKeyInfo
  Fingerprint fingerprint;        // SHA-256 of der
};

// Builds the key objects from handles this module has checked.
struct KeyAccess {
  // `der` is the canonical SPKI encoding of `pkey`.
  static RsaPublicKey public_key(PkeyPtr pkey, std::vector<std::uint8_t> der);
  static const PublicKeyParts& parts(const RsaPublicKey& key) noexcept { return *key.parts_; }
  static RsaPrivateKey private_key(PkeyPtr pkey) noexcept { return RsaPrivateKey(pkey.release()); }
};

// The acceptance rule's bounds on a public key, which every peer applies.
inline constexpr int kMaxModulusBits = 4096;
inline constexpr int kMaxExponentBits = 33;

// The key in an SPKI DER that meets the acceptance rule and is exactly its
// canonical encoding, holding the input.
std::optional<RsaPublicKey> read_spki(std::span<const std::uint8_t> der);

// The key in what i2d_PUBKEY wrote for one of this module's keys, whatever its
// size, holding those bytes.
RsaPublicKey read_own_spki(std::vector<std::uint8_t> der);

// Drops every OpenSSL error queued after construction, so failures handled
// here never reach a later caller on the same thread (TLS code reads the queue).
class ErrorMark {
 public:
  ErrorMark() noexcept { ERR_set_mark(); }
  ~ErrorMark() { ERR_pop_to_mark(); }
  ErrorMark(const ErrorMark&) = delete;
  ErrorMark& operator=(const ErrorMark&) = delete;
};

// The first block of an RFC 7468 text when its label is `label` and it has no
// headers; the decoded bytes live in a wiping buffer.
std::optional<velnari_commun::SecureBytes> read_pem(std::string_view text, const char* label);

// RFC 7468 text of `der` under `label`, built in memory that is wiped on release.
velnari_commun::SecretText write_pem(const char* label, std::span<const std::uint8_t> der);

// The DER of a PrivateKeyInfo, in a wiping buffer; the one writer of
// unencrypted PKCS#8 bytes, for a key of this module and for what an
// encrypted PEM held.
std::optional<velnari_commun::SecureBytes> pkcs8_info_to_der(const PKCS8_PRIV_KEY_INFO& info);

// Encrypted PKCS#8 PEM of an unencrypted PrivateKeyInfo DER.
std::optional<std::string> encrypt_pkcs8_pem(std::span<const std::uint8_t> pkcs8_der, std::string_view password);

// The unencrypted PrivateKeyInfo DER inside an encrypted PKCS#8 PEM, or none.
std::optional<velnari_commun::SecureBytes> decrypt_pkcs8_pem(std::string_view pem, std::string_view password);

}  // namespace detail

}  // namespace rsa_core
