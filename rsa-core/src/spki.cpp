// Reading SubjectPublicKeyInfo DER. OpenSSL 3.0's d2i_PUBKEY builds a whole
// decoder chain at every call (about 85 µs, more than a PSS verification);
// d2i_RSA_PUBKEY is the reader that the default provider's own SPKI decoder
// runs for RSA, so it accepts exactly the same inputs, in about 1 µs.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>

#include "ossl.hpp"
#include "velnari_commun/fatal.hpp"

namespace rsa_core::detail {

namespace {

using RsaPtr = std::unique_ptr<RSA, Deleter<RSA_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;

// Public keys with a huge modulus or exponent would cost every peer dearly.
bool acceptable_public_key(const RSA* rsa) {
  // The reader also takes RSASSA-PSS keys, which the provider's decoder then refuses as RSA.
  if (RSA_test_flags(rsa, RSA_FLAG_TYPE_MASK) != RSA_FLAG_TYPE_RSA) return false;
  const BIGNUM* n = nullptr;
  const BIGNUM* e = nullptr;
  RSA_get0_key(rsa, &n, &e, nullptr);
  if (n == nullptr || e == nullptr) return false;
  if (BN_num_bits(n) > kMaxModulusBits || !BN_is_odd(n)) return false;
  if (!BN_is_odd(e) || BN_is_one(e) || BN_is_negative(e)) return false;
  if (BN_num_bits(e) > kMaxExponentBits) return false;
  return BN_cmp(e, n) < 0;
}

// The whole input as one SubjectPublicKeyInfo holding an RSA key.
RsaPtr read_rsa(std::span<const std::uint8_t> der) {
  if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return nullptr;
  const unsigned char* in = der.data();
  RsaPtr rsa(d2i_RSA_PUBKEY(nullptr, &in, static_cast<long>(der.size())));
  if (in != der.data() + der.size()) return nullptr;
  return rsa;
}

// A provider key, like the ones d2i_PUBKEY returns, so that later operations take no legacy path.
PkeyPtr provider_key(const RSA* rsa) {
  const BIGNUM* n = nullptr;
  const BIGNUM* e = nullptr;
  RSA_get0_key(rsa, &n, &e, nullptr);
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e) != 1) {
    velnari_commun::fatal("la construction d'une clé publique RSA valide ne peut pas échouer");
  }
  ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    velnari_commun::fatal("la construction d'une clé publique RSA valide ne peut pas échouer");
  }
  return PkeyPtr(raw);
}

// Whether `input` is exactly the canonical encoding of the key read from it:
// rsaEncryption with NULL parameters, minimal lengths and integers, the bytes
// i2d_PUBKEY writes. The reader takes padded integers and long-form lengths.
bool is_canonical_der(const RSA* rsa, std::span<const std::uint8_t> input) {
  unsigned char* raw = nullptr;
  const int length = i2d_RSA_PUBKEY(rsa, &raw);
  const velnari_commun::OpensslBytes owned(raw);
  if (length <= 0) velnari_commun::fatal("l'encodage DER d'une clé publique valide ne peut pas échouer");
  return std::ranges::equal(std::span<const std::uint8_t>(raw, static_cast<std::size_t>(length)), input);
}

}  // namespace

std::optional<RsaPublicKey> read_spki(std::span<const std::uint8_t> der) {
  ErrorMark mark;
  RsaPtr rsa = read_rsa(der);
  if (!rsa || !acceptable_public_key(rsa.get()) || !is_canonical_der(rsa.get(), der)) return std::nullopt;
  return KeyAccess::public_key(provider_key(rsa.get()), {der.begin(), der.end()});
}

RsaPublicKey read_own_spki(std::vector<std::uint8_t> der) {
  ErrorMark mark;
  RsaPtr rsa = read_rsa(der);
  if (!rsa) velnari_commun::fatal("l'encodage DER d'une clé publique valide ne peut pas échouer");
  return KeyAccess::public_key(provider_key(rsa.get()), std::move(der));
}

}  // namespace rsa_core::detail
