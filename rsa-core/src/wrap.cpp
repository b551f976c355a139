#include "rsa_core/wrap.hpp"

#include <openssl/rsa.h>

#include "ossl.hpp"

namespace rsa_core {

using detail::ErrorMark;
using detail::PkeyCtxPtr;

namespace {

bool set_oaep(EVP_PKEY_CTX* ctx) {
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, RsaCoreError> seal_file_key(
    const RsaPublicKey& recipient, std::span<const std::uint8_t, kFileKeySize> file_key) {
  ErrorMark mark;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, recipient.native(), nullptr));
  std::size_t length = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || !set_oaep(ctx.get()) ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &length, file_key.data(), file_key.size()) != 1) {
    return std::unexpected(RsaCoreError::SealFailed);
  }
  std::vector<std::uint8_t> wrapped(length);
  if (EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &length, file_key.data(), file_key.size()) != 1) {
    return std::unexpected(RsaCoreError::SealFailed);
  }
  wrapped.resize(length);
  return wrapped;
}

std::expected<velnari_commun::SecureBytes, RsaCoreError> unseal_file_key(const RsaPrivateKey& key,
                                                                         std::span<const std::uint8_t> wrapped) {
  ErrorMark mark;
  const int modulus_bytes = EVP_PKEY_get_size(key.native());
  if (modulus_bytes <= 0 || wrapped.size() != static_cast<std::size_t>(modulus_bytes)) {
    return std::unexpected(RsaCoreError::UnsealFailed);
  }
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.native(), nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 || !set_oaep(ctx.get())) {
    return std::unexpected(RsaCoreError::UnsealFailed);
  }
  velnari_commun::SecureBytes message(static_cast<std::size_t>(modulus_bytes));
  std::size_t length = message.size();
  if (EVP_PKEY_decrypt(ctx.get(), message.data(), &length, wrapped.data(), wrapped.size()) != 1 ||
      length != kFileKeySize) {
    return std::unexpected(RsaCoreError::UnsealFailed);
  }
  message.resize(kFileKeySize);
  return message;
}

}  // namespace rsa_core
