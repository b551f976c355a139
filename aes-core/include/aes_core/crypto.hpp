#pragma once

// Primitives of the container: OS randomness, Argon2id inside a fixed policy
// window, AES-256-GCM with the tag after the ciphertext, key wiping.

#include "velnari_commun/secure_buffer.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace aes_core {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSaltSize = 16;

// Argon2id policy window, bounds included; every derivation is refused outside it.
inline constexpr std::uint32_t kMinMemoryCost = 8192;
inline constexpr std::uint32_t kMaxMemoryCost = 1048576;
inline constexpr std::uint32_t kMinTimeCost = 1;
inline constexpr std::uint32_t kMaxTimeCost = 50;
inline constexpr std::uint8_t kMinParallelism = 1;
inline constexpr std::uint8_t kMaxParallelism = 16;

// Costs the local stores write.
inline constexpr std::uint32_t kStoreMemoryCost = 19456;
inline constexpr std::uint32_t kStoreTimeCost = 2;
inline constexpr std::uint8_t kStoreParallelism = 1;

using Nonce = std::array<std::uint8_t, kNonceSize>;
using Salt = std::array<std::uint8_t, kSaltSize>;

enum class CryptoError { OutOfPolicy, KdfFailed, AuthFailed };

std::string format_crypto_error(CryptoError error);

// A 32-byte AES-256 key with one owner at a time: moving it copies the bytes and
// zeroes the source; the destructor wipes it.
class SecretKey {
 public:
  SecretKey() noexcept = default;
  explicit SecretKey(std::span<const std::uint8_t, kKeySize> bytes) noexcept;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&& other) noexcept;
  ~SecretKey();

  std::span<const std::uint8_t, kKeySize> bytes() const noexcept { return bytes_; }
  std::span<std::uint8_t, kKeySize> mutable_bytes() noexcept { return bytes_; }
  bool is_zero() const noexcept;

 private:
  std::array<std::uint8_t, kKeySize> bytes_{};
};

// The AES-256 key of one file sealed to recipients.
using FileKey = SecretKey;

FileKey random_file_key();
Salt random_salt();
Nonce random_nonce();

// Whether the costs lie inside the policy window, bounds included.
bool argon2id_params_in_policy(std::uint32_t m_cost, std::uint32_t t_cost, std::uint8_t parallelism) noexcept;

// Argon2id v0x13, 32-byte output, no secret and no associated data. The policy
// window is checked (memory, then passes, then lanes) before anything is reserved.
std::expected<SecretKey, CryptoError> derive_key_argon2id(std::span<const std::uint8_t> password, const Salt& salt,
                                                          std::uint32_t m_cost, std::uint32_t t_cost,
                                                          std::uint8_t parallelism);

// Ciphertext followed by the 16-byte tag.
std::expected<std::vector<std::uint8_t>, CryptoError> aes_gcm_seal(const SecretKey& key, const Nonce& nonce,
                                                                   std::span<const std::uint8_t> plaintext,
                                                                   std::span<const std::uint8_t> aad);
// Nothing of the plaintext is handed out when the tag does not verify.
std::expected<velnari_commun::SecureBytes, CryptoError> aes_gcm_open(const SecretKey& key, const Nonce& nonce,
                                                                     std::span<const std::uint8_t> sealed,
                                                                     std::span<const std::uint8_t> aad);

// In-place forms for the chunk loops: `out` must hold plaintext.size() + 16 bytes
// (seal) or sealed.size() - 16 bytes (open). On a failed open `out` is zeroed.
std::expected<void, CryptoError> aes_gcm_seal_into(const SecretKey& key, const Nonce& nonce,
                                                   std::span<const std::uint8_t> plaintext,
                                                   std::span<const std::uint8_t> aad, std::span<std::uint8_t> out);
std::expected<void, CryptoError> aes_gcm_open_into(const SecretKey& key, const Nonce& nonce,
                                                   std::span<const std::uint8_t> sealed,
                                                   std::span<const std::uint8_t> aad, std::span<std::uint8_t> out);

void wipe_key(SecretKey& key) noexcept;

}  // namespace aes_core
