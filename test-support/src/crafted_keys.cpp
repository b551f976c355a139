/*
 * Builds RSA private keys from explicit component values, either Alice's fixture key with some
 * values altered or freshly generated numbers, and hands them out as PKCS#8 DER or as
 * password-encrypted PKCS#8 PEM. values_of picks the eight big numbers for a CraftedKey; build
 * pushes them into an OpenSSL parameter builder under the names in kNames and imports them as a
 * key pair; the two public functions serialise that key. kNames and fields() must list the members
 * in the same order, since both are walked by the same index. Every OpenSSL failure ends in a
 * std::runtime_error through require.
 */
#include "velnari_test_support/crafted_keys.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <climits>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "velnari_commun/openssl_ptr.hpp"
#include "velnari_test_support/fixture_keys.hpp"
#include "velnari_test_support/temp_dir.hpp"

namespace velnari_test_support {
namespace {

using velnari_commun::FreeWith;
using SecretBn = std::unique_ptr<BIGNUM, FreeWith<BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, FreeWith<BN_CTX_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, FreeWith<OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, FreeWith<OSSL_PARAM_free>>;
using Pkcs8InfoPtr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, FreeWith<PKCS8_PRIV_KEY_INFO_free>>;

// Every OpenSSL call in this file is checked through this, so a failure surfaces as an exception
// carrying the failed step's name, never as a null key.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("clé fabriquée : ") + what);
}

// SecretBn frees with BN_clear_free, so the digits of private values are wiped before the memory
// is released.
SecretBn new_bn() {
  SecretBn value(BN_new());
  require(value != nullptr, "BN_new");
  return value;
}

// A deep copy, so cached values can be handed out without being moved from or altered by the
// caller.
SecretBn copy_of(const BIGNUM* value) {
  SecretBn copy(BN_dup(value));
  require(copy != nullptr, "BN_dup");
  return copy;
}

SecretBn word(unsigned long value) {
  SecretBn out = new_bn();
  require(BN_set_word(out.get(), value) == 1, "BN_set_word");
  return out;
}

// The eight values of a two-prime key, in OSSL_PKEY_PARAM_RSA_* order.
struct Values {
  // Each member owns its BIGNUM; a Values is move-only, and copy_of(const Values&) is the way to
  // duplicate one.
  SecretBn n, e, d, p, q, dp, dq, qinv;
};

// Index i names the value that fields() puts at index i; reordering one list without the other
// would import p under the name of q, and so on.
constexpr std::array<const char*, 8> kNames = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
    OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
    OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
};

// The pointers point into v and are valid only while v lives.
std::array<SecretBn*, 8> fields(Values& v) { return {&v.n, &v.e, &v.d, &v.p, &v.q, &v.dp, &v.dq, &v.qinv}; }

// Reads the eight values by name; a key lacking any of them, such as a public-only key, throws
// with that parameter name as the message. reset takes ownership of the BIGNUM that
// EVP_PKEY_get_bn_param allocated.
Values values_of_key(const EVP_PKEY* key) {
  Values values;
  const auto targets = fields(values);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    BIGNUM* value = nullptr;
    require(EVP_PKEY_get_bn_param(key, kNames[i], &value) == 1, kNames[i]);
    targets[i]->reset(value);
  }
  return values;
}

// A failed BIO or an unreadable PEM ends in the same exception.
Values values_of_pem(const std::string& pem) {
  velnari_commun::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  velnari_commun::PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  require(key != nullptr, "clé PEM illisible");
  return values_of_key(key.get());
}

// The PEM is parsed again on each call, so every case gets its own values to alter.
Values alice_values() { return values_of_pem(fixture_key_pem(FixtureKey::Alice)); }

Values copy_of(const Values& v) {
  return {copy_of(v.n.get()), copy_of(v.e.get()),  copy_of(v.d.get()),  copy_of(v.p.get()),
          copy_of(v.q.get()), copy_of(v.dp.get()), copy_of(v.dq.get()), copy_of(v.qinv.get())};
}

// d as the inverse of e modulo lcm(p - 1, q - 1), and the CRT exponents from
// it; false when e has no inverse.
bool derive_private_exponents(Values& v, BN_CTX* ctx) {
  // lcm = (p - 1)(q - 1) / gcd(p - 1, q - 1). With p = 5 and q = 11: p1 = 4, q1 = 10, gcd = 2,
  // product = 40, lcm = 20; for e = 3, d = 7 since 21 ≡ 1 mod 20, dp = 7 mod 4 = 3 and dq = 7 mod
  // 10 = 7.
  SecretBn p1 = copy_of(v.p.get()), q1 = copy_of(v.q.get()), gcd = new_bn(), product = new_bn(), lcm = new_bn(),
           rest = new_bn();
  require(BN_sub_word(p1.get(), 1) == 1 && BN_sub_word(q1.get(), 1) == 1, "p - 1");
  require(BN_gcd(gcd.get(), p1.get(), q1.get(), ctx) == 1, "gcd");
  require(BN_mul(product.get(), p1.get(), q1.get(), ctx) == 1, "(p - 1)(q - 1)");
  require(BN_div(lcm.get(), rest.get(), product.get(), gcd.get(), ctx) == 1, "lcm");
  // Null when e and lcm share a factor (e = 5 with lcm 20, say); v is then left untouched. qinv is
  // never recomputed here.
  SecretBn d(BN_mod_inverse(nullptr, v.e.get(), lcm.get(), ctx));
  if (!d) return false;
  v.d = std::move(d);
  v.dp = new_bn();
  v.dq = new_bn();
  require(BN_nnmod(v.dp.get(), v.d.get(), p1.get(), ctx) == 1, "d mod p - 1");
  require(BN_nnmod(v.dq.get(), v.d.get(), q1.get(), ctx) == 1, "d mod q - 1");
  return true;
}

// A random prime of the given bit size, with no safe-prime condition and no progress callback.
SecretBn prime(int bits) {
  SecretBn out = new_bn();
  require(BN_generate_prime_ex(out.get(), bits, 0, nullptr, nullptr, nullptr) == 1, "nombre premier");
  return out;
}

// p = r s with r and s prime, q prime, e = 65537: n = pq and every relation of
// the CRT form holds, yet the key signs nothing that verifies. n has 2048 bits,
// a size that an import accepts.
Values composite_values() {
  const BnCtxPtr ctx(BN_CTX_new());
  require(ctx != nullptr, "BN_CTX_new");
  for (;;) {
    Values v;
    const SecretBn r = prime(512), s = prime(512);
    v.p = new_bn();
    require(BN_mul(v.p.get(), r.get(), s.get(), ctx.get()) == 1, "r s");
    v.q = prime(1024);
    v.n = new_bn();
    require(BN_mul(v.n.get(), v.p.get(), v.q.get(), ctx.get()) == 1, "n");
    // A product shorter than 2048 bits is discarded and the loop draws again.
    if (BN_num_bits(v.n.get()) != 2048) continue;
    v.e = word(65537);
    // Null when q has no inverse modulo the composite p; such a draw is discarded, as is one where
    // e has no inverse.
    v.qinv.reset(BN_mod_inverse(nullptr, v.q.get(), v.p.get(), ctx.get()));
    if (v.qinv && derive_private_exponents(v, ctx.get())) return v;
  }
}

// Each case returns a fresh Values owned by the caller; the context is used only by
// ExponentTooLarge.
Values values_of(CraftedKey key) {
  const BnCtxPtr ctx(BN_CTX_new());
  require(ctx != nullptr, "BN_CTX_new");
  Values v;
  switch (key) {
    case CraftedKey::Sound: return alice_values();
    // e, d, dp and dq become 1 while n, p, q and qinv stay Alice's.
    case CraftedKey::ExponentOne:
      v = alice_values();
      v.e = word(1);
      v.d = word(1);
      v.dp = word(1);
      v.dq = word(1);
      return v;
    // Only e changes; d and the CRT exponents keep Alice's values, so they no longer match e.
    case CraftedKey::ExponentTwo:
      v = alice_values();
      v.e = word(2);
      return v;
    // Starts at 2^33 + 1 = 8589934593 and steps by 2, keeping e odd, until e has an inverse; d, dp
    // and dq are then recomputed, so the values agree with each other while e exceeds 32 bits.
    case CraftedKey::ExponentTooLarge:
      v = alice_values();
      v.e = word((1UL << 33) + 1);
      while (!derive_private_exponents(v, ctx.get())) require(BN_add_word(v.e.get(), 2) == 1, "e + 2");
      return v;
    // The static is initialised once, with thread-safe initialisation, and only copies leave, so
    // the cached values are never altered.
    case CraftedKey::CompositeFactor: {
      // Prime generation is slow: once per program.
      static const Values composite = composite_values();
      return copy_of(composite);
    }
    case CraftedKey::TooShort: {
      // A 1024-bit key, generated once per program and then copied on each call.
      static const Values short_key = [] {
        const velnari_commun::PkeyPtr generated(EVP_RSA_gen(1024));
        require(generated != nullptr, "EVP_RSA_gen");
        return values_of_key(generated.get());
      }();
      return copy_of(short_key);
    }
    case CraftedKey::TooLong: {
      // Committed: generating a 6144-bit key takes seconds.
      const std::vector<std::uint8_t> pem =
          read_file(std::filesystem::path(VELNARI_FIXTURE_DIR) / "keys" / "rsa-6144.pem");
      return values_of_pem(std::string(pem.begin(), pem.end()));
    }
    // d is raised by 2 while every other value stays Alice's, so d no longer matches e, p or q.
    case CraftedKey::ForeignD:
      v = alice_values();
      require(BN_add_word(v.d.get(), 2) == 1, "d + 2");
      return v;
  }
  // Reached only for a value outside the enumerators handled above.
  throw std::invalid_argument("clé fabriquée inconnue");
}

// The eight values are pushed in kNames order and imported as a full key pair; the returned
// PkeyPtr takes ownership of the EVP_PKEY allocated by EVP_PKEY_fromdata.
velnari_commun::PkeyPtr build(CraftedKey key) {
  Values values = values_of(key);
  const ParamBldPtr builder(OSSL_PARAM_BLD_new());
  require(builder != nullptr, "OSSL_PARAM_BLD_new");
  const auto sources = fields(values);
  for (std::size_t i = 0; i < kNames.size(); ++i)
    require(OSSL_PARAM_BLD_push_BN(builder.get(), kNames[i], sources[i]->get()) == 1, kNames[i]);
  const ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  const velnari_commun::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  require(params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx.get()) == 1, "fromdata");
  EVP_PKEY* raw = nullptr;
  require(EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) == 1, "EVP_PKEY_fromdata");
  return velnari_commun::PkeyPtr(raw);
}

}  // namespace

// DER-encoded PKCS#8 PrivateKeyInfo; the buffer allocated by i2d is wiped and freed once its bytes
// are copied into the vector.
std::vector<std::uint8_t> crafted_key_pkcs8_der(CraftedKey key) {
  const velnari_commun::PkeyPtr pkey = build(key);
  const Pkcs8InfoPtr info(EVP_PKEY2PKCS8(pkey.get()));
  require(info != nullptr, "EVP_PKEY2PKCS8");
  unsigned char* raw = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &raw);
  require(length > 0, "i2d_PKCS8_PRIV_KEY_INFO");
  std::vector<std::uint8_t> der(raw, raw + length);
  OPENSSL_clear_free(raw, static_cast<std::size_t>(length));
  return der;
}

// The key is encrypted with AES-256-CBC under password. The size check guards the cast to int that
// OpenSSL's length argument needs; the result is copied out of the memory BIO before the BIO is
// freed.
std::string crafted_key_encrypted_pem(CraftedKey key, std::string_view password) {
  const velnari_commun::PkeyPtr pkey = build(key);
  velnari_commun::BioPtr bio(BIO_new(BIO_s_mem()));
  require(bio != nullptr && password.size() <= static_cast<std::size_t>(INT_MAX), "BIO_new");
  require(PEM_write_bio_PKCS8PrivateKey(bio.get(), pkey.get(), EVP_aes_256_cbc(), password.data(),
                                        static_cast<int>(password.size()), nullptr, nullptr) == 1,
          "PEM_write_bio_PKCS8PrivateKey");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  require(length > 0, "BIO_get_mem_data");
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace velnari_test_support
