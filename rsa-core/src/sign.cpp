/*
 * Signs and verifies with RSASSA-PSS over SHA-256, with MGF1-SHA256 and a 32-byte salt that
 * set_pss applies identically on both sides. Signing ends the program on any failure, while
 * verification turns every failure, including a wrong signature length, into BadSignature.
 */
#include "rsa_core/sign.hpp"

#include <openssl/rsa.h>

#include "ossl.hpp"
#include "velnari_commun/fatal.hpp"

namespace rsa_core {

using detail::ErrorMark;
using detail::MdCtxPtr;

namespace {

// This equals the SHA-256 output length. Because the verifier sets the same fixed length, it
// refuses signatures made with any other salt length.
constexpr int kSaltLength = 32;

bool set_pss(EVP_PKEY_CTX* ctx) {
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, kSaltLength) == 1;
}

}  // namespace

std::vector<std::uint8_t> sign_pss_sha256(const RsaPrivateKey& key, std::span<const std::uint8_t> message) {
  ErrorMark mark;
  MdCtxPtr md(EVP_MD_CTX_new());
  // pctx is owned by the digest context and is never freed separately.
  EVP_PKEY_CTX* pctx = nullptr;
  std::size_t length = 0;
  // The first EVP_DigestSign call, with no output buffer, only reports the signature size.
  if (!md || EVP_DigestSignInit_ex(md.get(), &pctx, "SHA256", nullptr, nullptr, key.native(), nullptr) != 1 ||
      !set_pss(pctx) || EVP_DigestSign(md.get(), nullptr, &length, message.data(), message.size()) != 1) {
    velnari_commun::fatal("échec de la signature RSA-PSS avec une clé privée valide");
  }
  std::vector<std::uint8_t> signature(length);
  if (EVP_DigestSign(md.get(), signature.data(), &length, message.data(), message.size()) != 1) {
    velnari_commun::fatal("échec de la signature RSA-PSS avec une clé privée valide");
  }
  // Trims to the length the second call actually wrote.
  signature.resize(length);
  return signature;
}

std::expected<void, RsaCoreError> verify_pss_sha256(const RsaPublicKey& key, std::span<const std::uint8_t> message,
                                                    std::span<const std::uint8_t> signature) {
  ErrorMark mark;
  // A wrong-sized signature is refused before any hashing; a 2048-bit key requires exactly 256
  // bytes.
  const int modulus_bytes = EVP_PKEY_get_size(key.native());
  if (modulus_bytes <= 0 || signature.size() != static_cast<std::size_t>(modulus_bytes)) {
    return std::unexpected(RsaCoreError::BadSignature);
  }
  MdCtxPtr md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!md || EVP_DigestVerifyInit_ex(md.get(), &pctx, "SHA256", nullptr, nullptr, key.native(), nullptr) != 1 ||
      !set_pss(pctx) ||
      EVP_DigestVerify(md.get(), signature.data(), signature.size(), message.data(), message.size()) != 1) {
    return std::unexpected(RsaCoreError::BadSignature);
  }
  return {};
}

}  // namespace rsa_core
