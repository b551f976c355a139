/*
 * Provides the cryptographic building blocks: the Argon2id cost-policy check and key derivation,
 * AES-256-GCM sealing and opening through OpenSSL EVP, random keys, salts and nonces, and the
 * `SecretKey` type that wipes its bytes. The `_into` functions write into spans the caller has
 * already sized. `aes_gcm_seal` and `aes_gcm_open` allocate their output and delegate to them. Any
 * failure inside GCM is reported as AuthFailed, and opening wipes the output buffer before it
 * reports failure.
 */
#include "aes_core/crypto.hpp"

#include "velnari_commun/openssl_ptr.hpp"
#include "velnari_commun/random.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace aes_core {
namespace {

// Feeds a possibly large span to EVP in pieces that fit an int.
template <class Fn>
bool for_each_piece(std::span<const std::uint8_t> in, Fn&& fn) {
  // Pieces of 2^30 bytes fit in an int. A 2.5 GiB span is fed as 1 GiB at offset 0, 1 GiB at
  // offset 2^30, then 0.5 GiB at offset 2^31, and the offset lets the callback write output at the
  // same position.
  constexpr std::size_t kPiece = 1u << 30;
  std::size_t offset = 0;
  // The do-while calls `fn` once even for an empty span, so every caller checks emptiness first.
  do {
    std::size_t n = std::min(kPiece, in.size() - offset);
    if (!fn(in.data() + offset, static_cast<int>(n), offset)) return false;
    offset += n;
  } while (offset < in.size());
  return true;
}

}  // namespace

bool argon2id_params_in_policy(std::uint32_t m_cost, std::uint32_t t_cost, std::uint8_t parallelism) noexcept {
  // All bounds are inclusive and are checked before any hashing, so a header cannot make Argon2id
  // spend memory or time outside the limits.
  if (m_cost < kMinMemoryCost || m_cost > kMaxMemoryCost) return false;
  if (t_cost < kMinTimeCost || t_cost > kMaxTimeCost) return false;
  return parallelism >= kMinParallelism && parallelism <= kMaxParallelism;
}

std::string format_crypto_error(CryptoError error) {
  switch (error) {
    case CryptoError::OutOfPolicy: return "paramètres Argon2id hors politique de sécurité (min/max)";
    case CryptoError::KdfFailed: return "échec de la dérivation de clé";
    case CryptoError::AuthFailed: return "échec d'authentification (mot de passe incorrect ou donnée altérée)";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

SecretKey::SecretKey(std::span<const std::uint8_t, kKeySize> bytes) noexcept {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SecretKey::SecretKey(SecretKey&& other) noexcept {
  // A move copies the key and then zeroes the source, leaving the moved-from key all zero, which
  // is_zero detects.
  bytes_ = other.bytes_;
  OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

SecretKey::~SecretKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

bool SecretKey::is_zero() const noexcept {
  // ORs every byte without stopping early, so the loop does the same work whatever the key holds.
  std::uint8_t acc = 0;
  for (auto b : bytes_) acc |= b;
  return acc == 0;
}

void wipe_key(SecretKey& key) noexcept { OPENSSL_cleanse(key.mutable_bytes().data(), kKeySize); }

FileKey random_file_key() {
  FileKey key;
  velnari_commun::fill_random(key.mutable_bytes());
  return key;
}

Salt random_salt() { return velnari_commun::random_array<kSaltSize>(); }
Nonce random_nonce() { return velnari_commun::random_array<kNonceSize>(); }

std::expected<SecretKey, CryptoError> derive_key_argon2id(std::span<const std::uint8_t> password, const Salt& salt,
                                                          std::uint32_t m_cost, std::uint32_t t_cost,
                                                          std::uint8_t parallelism) {
  if (!argon2id_params_in_policy(m_cost, t_cost, parallelism)) return std::unexpected(CryptoError::OutOfPolicy);
  std::array<std::uint8_t, kKeySize> scratch{};
  static const std::uint8_t kEmpty = 0;
  // Passes a non-null pointer with length 0 for an empty password, so the hashing call never
  // receives a null input.
  int rc = argon2id_hash_raw(t_cost, m_cost, parallelism, password.empty() ? &kEmpty : password.data(), password.size(),
                             salt.data(), salt.size(), scratch.data(), scratch.size());
  if (rc != ARGON2_OK) {
    // The scratch copy is cleansed on both the failure and the success path, so the derived bytes
    // live only inside the returned key.
    OPENSSL_cleanse(scratch.data(), scratch.size());
    return std::unexpected(CryptoError::KdfFailed);
  }
  SecretKey key(scratch);
  OPENSSL_cleanse(scratch.data(), scratch.size());
  return key;
}

std::expected<void, CryptoError> aes_gcm_seal_into(const SecretKey& key, const Nonce& nonce,
                                                   std::span<const std::uint8_t> plaintext,
                                                   std::span<const std::uint8_t> aad, std::span<std::uint8_t> out) {
  // `out` must be exactly the plaintext plus one tag. A size mismatch is reported as AuthFailed,
  // like any other failure here.
  if (out.size() != plaintext.size() + kTagSize) return std::unexpected(CryptoError::AuthFailed);
  velnari_commun::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce.data()) != 1)
    return std::unexpected(CryptoError::AuthFailed);
  int len = 0;
  // AAD is fed with a null output pointer, which makes EVP authenticate it without producing
  // ciphertext.
  if (!aad.empty() && !for_each_piece(aad, [&](const std::uint8_t* p, int n, std::size_t) {
        return EVP_EncryptUpdate(ctx.get(), nullptr, &len, p, n) == 1;
      }))
    return std::unexpected(CryptoError::AuthFailed);
  if (!plaintext.empty() && !for_each_piece(plaintext, [&](const std::uint8_t* p, int n, std::size_t offset) {
        return EVP_EncryptUpdate(ctx.get(), out.data() + offset, &len, p, n) == 1;
      }))
    return std::unexpected(CryptoError::AuthFailed);
  // GCM's final step produces no further ciphertext; the tag is fetched afterwards and written
  // right after the ciphertext.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + plaintext.size()) != 1)
    return std::unexpected(CryptoError::AuthFailed);
  return {};
}

std::expected<void, CryptoError> aes_gcm_open_into(const SecretKey& key, const Nonce& nonce,
                                                   std::span<const std::uint8_t> sealed,
                                                   std::span<const std::uint8_t> aad, std::span<std::uint8_t> out) {
  // Every failure wipes `out`, so plaintext decrypted before the tag check never outlives a
  // rejected input.
  auto fail = [&] {
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(CryptoError::AuthFailed);
  };
  // Checks `sealed` against the tag size before subtracting, which avoids unsigned underflow;
  // `out` must then be exactly the ciphertext length.
  if (sealed.size() < kTagSize || out.size() != sealed.size() - kTagSize) return fail();
  const auto ciphertext = sealed.first(sealed.size() - kTagSize);
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy(sealed.end() - kTagSize, sealed.end(), tag.begin());
  velnari_commun::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce.data()) != 1)
    return fail();
  int len = 0;
  if (!aad.empty() && !for_each_piece(aad, [&](const std::uint8_t* p, int n, std::size_t) {
        return EVP_DecryptUpdate(ctx.get(), nullptr, &len, p, n) == 1;
      }))
    return fail();
  if (!ciphertext.empty() && !for_each_piece(ciphertext, [&](const std::uint8_t* p, int n, std::size_t offset) {
        return EVP_DecryptUpdate(ctx.get(), out.data() + offset, &len, p, n) == 1;
      }))
    return fail();
  // The expected tag must be set before the final step, which is where EVP compares it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) return fail();
  std::uint8_t final_block[16];
  // The final call writes no plaintext in GCM, but it needs a buffer; its failure means the tag
  // did not match.
  if (EVP_DecryptFinal_ex(ctx.get(), final_block, &len) != 1) return fail();
  return {};
}

std::expected<std::vector<std::uint8_t>, CryptoError> aes_gcm_seal(const SecretKey& key, const Nonce& nonce,
                                                                   std::span<const std::uint8_t> plaintext,
                                                                   std::span<const std::uint8_t> aad) {
  std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
  auto r = aes_gcm_seal_into(key, nonce, plaintext, aad, out);
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<velnari_commun::SecureBytes, CryptoError> aes_gcm_open(const SecretKey& key, const Nonce& nonce,
                                                                     std::span<const std::uint8_t> sealed,
                                                                     std::span<const std::uint8_t> aad) {
  // Checked here too, so that `sealed.size() - kTagSize` cannot wrap around before the allocation.
  if (sealed.size() < kTagSize) return std::unexpected(CryptoError::AuthFailed);
  velnari_commun::SecureBytes out(sealed.size() - kTagSize);
  auto r = aes_gcm_open_into(key, nonce, sealed, aad, out);
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace aes_core
