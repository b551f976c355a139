/*
 * Computes SHA-256 through an OpenSSL EVP digest context. Construct, call update any number of
 * times, then call finish once; sha256 does all three for one buffer. Any OpenSSL failure ends the
 * program through fatal rather than returning an error.
 */
#include "velnari_commun/sha256.hpp"

#include "velnari_commun/fatal.hpp"
#include "velnari_commun/openssl_ptr.hpp"

namespace velnari_commun {

struct Sha256::Ctx {
  MdCtxPtr md{EVP_MD_CTX_new()};
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr) != 1) fatal("SHA-256 indisponible");
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // An empty span makes no OpenSSL call.
  if (!bytes.empty() && EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size()) != 1)
    fatal("SHA-256 indisponible");
}

Digest32 Sha256::finish() {
  Digest32 out{};
  unsigned int n = 0;
  // The reported length must equal the array's size, or the digest is treated as a failure.
  if (EVP_DigestFinal_ex(ctx_->md.get(), out.data(), &n) != 1 || n != out.size()) fatal("SHA-256 indisponible");
  return out;
}

Digest32 sha256(std::span<const std::uint8_t> bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

}  // namespace velnari_commun
