#pragma once

// RSA key pairs: generation, the SPKI and PKCS#8 encodings, fingerprints.

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rsa_core/error.hpp"
#include "velnari_commun/secure_buffer.hpp"

namespace rsa_core {

namespace detail {
struct KeyAccess;
struct PublicKeyParts;
}  // namespace detail

// SHA-256 of a public key's SubjectPublicKeyInfo DER.
using Fingerprint = std::array<std::uint8_t, 32>;

// An RSA public key (n, e). Immutable; copies share one OpenSSL handle, and
// its SPKI DER and fingerprint, computed once when the key was made.
class RsaPublicKey {
 public:
  RsaPublicKey(const RsaPublicKey& other) noexcept;
  RsaPublicKey& operator=(const RsaPublicKey& other) noexcept;
  ~RsaPublicKey();

  // Borrowed OpenSSL handle, for calls this module does not wrap.
  EVP_PKEY* native() const noexcept { return pkey_; }

  // The bytes public_key_to_der returns, without a copy; valid while this key or a copy of it lives.
  std::span<const std::uint8_t> spki_der() const noexcept;

 private:
  friend struct detail::KeyAccess;
  explicit RsaPublicKey(std::shared_ptr<const detail::PublicKeyParts> parts) noexcept;
  std::shared_ptr<const detail::PublicKeyParts> parts_;
  EVP_PKEY* pkey_;
};

// A two-prime RSA private key with its CRT values. Immutable; copies share one
// OpenSSL handle, which clears the private values when the last copy goes.
class RsaPrivateKey {
 public:
  RsaPrivateKey(const RsaPrivateKey& other) noexcept;
  RsaPrivateKey& operator=(const RsaPrivateKey& other) noexcept;
  ~RsaPrivateKey();

  // Borrowed OpenSSL handle, for calls this module does not wrap.
  EVP_PKEY* native() const noexcept { return pkey_; }

 private:
  friend struct detail::KeyAccess;
  explicit RsaPrivateKey(EVP_PKEY* owned) noexcept : pkey_(owned) {}
  EVP_PKEY* pkey_;
};

// A new 4096-bit two-prime key with e = 65537, or KeyGeneration.
std::expected<RsaPrivateKey, RsaCoreError> generate_key_pair();

// The public half of a private key.
RsaPublicKey to_public_key(const RsaPrivateKey& key);

// Unencrypted PrivateKeyInfo DER, in a buffer that wipes itself.
std::expected<velnari_commun::SecureBytes, RsaCoreError> private_key_to_pkcs8_der(const RsaPrivateKey& key);

// Reads an unencrypted rsaEncryption PrivateKeyInfo of a two-prime key of at
// least 522 bits (the shortest that signs) in its canonical DER encoding (NULL
// parameters, no attributes), whose private values belong to its public key;
// anything else is Malformed.
std::expected<RsaPrivateKey, RsaCoreError> private_key_from_pkcs8_der(std::span<const std::uint8_t> der);

// The shortest modulus a key brought in from outside may have.
inline constexpr int kMinImportedModulusBits = 2048;

// Why a key brought in from outside is refused, in the order of the checks.
enum class ImportRefusal : std::uint8_t {
  TooSmall,     // modulus below kMinImportedModulusBits
  TooLarge,     // modulus above the 4096 bits that peers read
  BadExponent,  // public exponent even, below 3 or above 2^33 - 1
  BadFactors,   // p or q not prime, or another relation of the full check fails
};

// The checks a key brought in from outside passes once, at its import, beyond
// those of every read: its modulus has 2048 to 4096 bits, its public exponent
// is odd and from 3 to 2^33 - 1, its public half meets the acceptance rule of
// public_key_from_der, and the library's full check holds (p and q prime,
// e d = 1 modulo lcm(p - 1, q - 1), the CRT values). The primality tests cost
// some hundreds of milliseconds for a 4096-bit key, against under a
// millisecond for the read: run it on a worker, never at every unlock.
std::expected<void, ImportRefusal> check_imported_private_key(const RsaPrivateKey& key);

// Plain "PRIVATE KEY" PEM without a password; "ENCRYPTED PRIVATE KEY" PEM
// (PBES2, scrypt N = 2^17 r = 8 p = 1, AES-256-CBC) with one.
std::expected<velnari_commun::SecretText, RsaCoreError> private_key_to_pkcs8_pem(
    const RsaPrivateKey& key, std::optional<std::string_view> password);

// With a password reads only the encrypted form (any failure is WrongPassword);
// without one reads only the plain form (any failure is Malformed).
std::expected<RsaPrivateKey, RsaCoreError> private_key_from_pkcs8_pem(std::string_view pem,
                                                                      std::optional<std::string_view> password);

// SubjectPublicKeyInfo DER (rsaEncryption, NULL parameters).
std::vector<std::uint8_t> public_key_to_der(const RsaPublicKey& key);

// "PUBLIC KEY" PEM, 64-character lines, each ended by a line feed.
std::string public_key_to_pem(const RsaPublicKey& key);

// Reads SPKI DER only, in its canonical encoding (rsaEncryption, NULL
// parameters, minimal lengths and integers); refuses trailing bytes, moduli
// over 4096 bits or even, exponents even, below 2, over 2^33 - 1 or not below the modulus.
std::expected<RsaPublicKey, RsaCoreError> public_key_from_der(std::span<const std::uint8_t> der);

// Reads "PUBLIC KEY" PEM only, with the same acceptance rule as public_key_from_der.
std::expected<RsaPublicKey, RsaCoreError> public_key_from_pem(std::string_view pem);

// SHA-256 of public_key_to_der.
Fingerprint public_key_fingerprint(const RsaPublicKey& key);

// Bit length of the modulus rounded up to a multiple of 8.
std::uint32_t modulus_bits(const RsaPublicKey& key);

}  // namespace rsa_core
