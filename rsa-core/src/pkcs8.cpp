// Unencrypted PKCS#8 and the RFC 7468 armour.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "ossl.hpp"
#include "rsa_core/keys.hpp"

namespace rsa_core {

using detail::BioPtr;
using detail::BnPtr;
using detail::ErrorMark;
using detail::KeyAccess;
using detail::Pkcs8Ptr;
using detail::PkeyPtr;
using velnari_commun::SecretText;
using velnari_commun::SecureBytes;

namespace detail {

namespace {

// Frees what PEM_read_bio_ex hands out from the secure heap.
struct PemParts {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  ~PemParts() {
    OPENSSL_secure_free(name);
    OPENSSL_secure_free(header);
    OPENSSL_secure_clear_free(data, length > 0 ? static_cast<std::size_t>(length) : 0);
  }
};

}  // namespace

std::optional<SecureBytes> read_pem(std::string_view text, const char* label) {
  ErrorMark mark;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return std::nullopt;
  PemParts parts;
  if (PEM_read_bio_ex(bio.get(), &parts.name, &parts.header, &parts.data, &parts.length,
                      PEM_FLAG_SECURE | PEM_FLAG_EAY_COMPATIBLE) != 1) {
    return std::nullopt;
  }
  if (std::strcmp(parts.name, label) != 0 || parts.header[0] != '\0' || parts.length <= 0) return std::nullopt;
  return SecureBytes(parts.data, parts.data + parts.length);
}

SecretText write_pem(const char* label, std::span<const std::uint8_t> der) {
  ErrorMark mark;
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) return {};
  BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio || PEM_write_bio(bio.get(), label, "", der.data(), static_cast<long>(der.size())) <= 0) return {};
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  if (length <= 0) return {};
  return SecretText(std::string_view(data, static_cast<std::size_t>(length)));
}

std::optional<SecureBytes> pkcs8_info_to_der(const PKCS8_PRIV_KEY_INFO& info) {
  const int length = i2d_PKCS8_PRIV_KEY_INFO(&info, nullptr);
  if (length <= 0) return std::nullopt;
  SecureBytes der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (i2d_PKCS8_PRIV_KEY_INFO(&info, &out) != length) return std::nullopt;
  return der;
}

}  // namespace detail

namespace {

// A PSS-SHA256 signature with a 32-byte salt takes 66 bytes below the modulus'
// top bit: sign_pss_sha256 would stop the program with a shorter key.
constexpr int kMinModulusBits = 522;

bool is_two_prime_rsa(const EVP_PKEY* pkey) {
  if (!EVP_PKEY_is_a(pkey, "RSA")) return false;
  BIGNUM* third = nullptr;
  const bool has_third = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR3, &third) == 1;
  BN_clear_free(third);
  return !has_third;
}

using SecretBnPtr = std::unique_ptr<BIGNUM, velnari_commun::FreeWith<BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, velnari_commun::FreeWith<BN_CTX_free>>;

SecretBnPtr rsa_value(const EVP_PKEY* pkey, const char* name) {
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &value) != 1) return nullptr;
  return SecretBnPtr(value);
}

// A private value that does not belong to the key (a damaged d or CRT value,
// or a corrupted decryption, CBC carrying no integrity) still loads: n = pq,
// ed = 1 modulo p-1 and q-1, the CRT exponents are d modulo p-1 and q-1 and
// the coefficient inverts q modulo p. The library's pairwise check proves the
// same relations but also tests p, q and n for primality, which costs hundreds
// of milliseconds for a 4096-bit key at every unlock.
bool consistent_key_pair(const EVP_PKEY* pkey) {
  const SecretBnPtr n = rsa_value(pkey, OSSL_PKEY_PARAM_RSA_N), e = rsa_value(pkey, OSSL_PKEY_PARAM_RSA_E),
                    d = rsa_value(pkey, OSSL_PKEY_PARAM_RSA_D), p = rsa_value(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1),
                    q = rsa_value(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2),
                    dp = rsa_value(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1),
                    dq = rsa_value(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2),
                    qinv = rsa_value(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  const BnCtxPtr ctx(BN_CTX_secure_new());
  const SecretBnPtr product(BN_secure_new()), p1(BN_secure_new()), q1(BN_secure_new()), rest(BN_secure_new());
  if (!n || !e || !d || !p || !q || !dp || !dq || !qinv || !ctx || !product || !p1 || !q1 || !rest) return false;
  if (BN_cmp(p.get(), BN_value_one()) <= 0 || BN_cmp(q.get(), BN_value_one()) <= 0) return false;
  if (BN_mul(product.get(), p.get(), q.get(), ctx.get()) != 1 || BN_cmp(product.get(), n.get()) != 0) return false;
  if (BN_sub(p1.get(), p.get(), BN_value_one()) != 1 || BN_sub(q1.get(), q.get(), BN_value_one()) != 1) return false;
  auto is_one = [&](const BIGNUM* a, const BIGNUM* b, const BIGNUM* modulus) {
    return BN_mod_mul(rest.get(), a, b, modulus, ctx.get()) == 1 && BN_is_one(rest.get());
  };
  auto is_residue = [&](const BIGNUM* value, const BIGNUM* modulus) {
    return BN_nnmod(rest.get(), d.get(), modulus, ctx.get()) == 1 && BN_cmp(rest.get(), value) == 0;
  };
  return is_one(e.get(), d.get(), p1.get()) && is_one(e.get(), d.get(), q1.get()) && is_residue(dp.get(), p1.get()) &&
         is_residue(dq.get(), q1.get()) && BN_cmp(qinv.get(), p.get()) < 0 && is_one(qinv.get(), q.get(), p.get());
}

// The unencrypted PrivateKeyInfo DER that this module writes for `pkey`.
std::optional<SecureBytes> encode_pkcs8(const EVP_PKEY* pkey) {
  const Pkcs8Ptr info(EVP_PKEY2PKCS8(pkey));
  if (!info) return std::nullopt;
  return detail::pkcs8_info_to_der(*info);
}

// Whether `der` is exactly what this module writes for the key read from it:
// rsaEncryption with NULL parameters, no attributes, minimal lengths and
// integers. The reader takes other parameters, padded integers and long-form lengths.
bool is_canonical(const EVP_PKEY* pkey, std::span<const std::uint8_t> der) {
  const std::optional<SecureBytes> own = encode_pkcs8(pkey);
  return own && std::ranges::equal(*own, der);
}

}  // namespace

std::expected<SecureBytes, RsaCoreError> private_key_to_pkcs8_der(const RsaPrivateKey& key) {
  ErrorMark mark;
  std::optional<SecureBytes> der = encode_pkcs8(key.native());
  if (!der) return std::unexpected(RsaCoreError::Malformed);
  return *std::move(der);
}

std::expected<RsaPrivateKey, RsaCoreError> private_key_from_pkcs8_der(std::span<const std::uint8_t> der) {
  ErrorMark mark;
  if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return std::unexpected(RsaCoreError::Malformed);
  const unsigned char* in = der.data();
  Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &in, static_cast<long>(der.size())));
  if (!info || in != der.data() + der.size()) return std::unexpected(RsaCoreError::Malformed);
  const ASN1_OBJECT* algorithm = nullptr;
  if (PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get()) != 1 ||
      OBJ_obj2nid(algorithm) != NID_rsaEncryption) {
    return std::unexpected(RsaCoreError::Malformed);
  }
  PkeyPtr pkey(EVP_PKCS82PKEY(info.get()));
  if (!pkey || !is_two_prime_rsa(pkey.get()) || EVP_PKEY_get_bits(pkey.get()) < kMinModulusBits ||
      !is_canonical(pkey.get(), der) || !consistent_key_pair(pkey.get())) {
    return std::unexpected(RsaCoreError::Malformed);
  }
  return KeyAccess::private_key(std::move(pkey));
}

std::expected<void, ImportRefusal> check_imported_private_key(const RsaPrivateKey& key) {
  ErrorMark mark;
  const int bits = EVP_PKEY_get_bits(key.native());
  if (bits < kMinImportedModulusBits) return std::unexpected(ImportRefusal::TooSmall);
  if (bits > detail::kMaxModulusBits) return std::unexpected(ImportRefusal::TooLarge);
  // An exponent of 1 makes every sealed file key readable without the private
  // key; the relations that the reading checks hold for it all the same.
  const SecretBnPtr e = rsa_value(key.native(), OSSL_PKEY_PARAM_RSA_E);
  if (!e || !BN_is_odd(e.get()) || BN_num_bits(e.get()) < 2 || BN_num_bits(e.get()) > detail::kMaxExponentBits)
    return std::unexpected(ImportRefusal::BadExponent);
  // Peers read the public half with the acceptance rule; with its size and
  // exponent sound, only an even modulus, a factor 2, is left to fail it.
  if (!detail::read_spki(to_public_key(key).spki_der())) return std::unexpected(ImportRefusal::BadFactors);
  // A composite factor also passes the reading's relations; only the
  // primality tests of the full check find it.
  const detail::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.native(), nullptr));
  if (!ctx || EVP_PKEY_check(ctx.get()) != 1) return std::unexpected(ImportRefusal::BadFactors);
  return {};
}

std::expected<SecretText, RsaCoreError> private_key_to_pkcs8_pem(const RsaPrivateKey& key,
                                                                 std::optional<std::string_view> password) {
  const auto der = private_key_to_pkcs8_der(key);
  if (!der) return std::unexpected(der.error());
  if (!password) {
    SecretText pem = detail::write_pem("PRIVATE KEY", *der);
    if (pem.empty()) return std::unexpected(RsaCoreError::Malformed);
    return pem;
  }
  std::optional<std::string> pem = detail::encrypt_pkcs8_pem(*der, *password);
  if (!pem) return std::unexpected(RsaCoreError::Malformed);
  return SecretText(*pem);
}

std::expected<RsaPrivateKey, RsaCoreError> private_key_from_pkcs8_pem(std::string_view pem,
                                                                      std::optional<std::string_view> password) {
  if (!password) {
    const std::optional<SecureBytes> der = detail::read_pem(pem, "PRIVATE KEY");
    if (!der) return std::unexpected(RsaCoreError::Malformed);
    return private_key_from_pkcs8_der(*der);
  }
  const std::optional<SecureBytes> der = detail::decrypt_pkcs8_pem(pem, *password);
  if (!der) return std::unexpected(RsaCoreError::WrongPassword);
  auto key = private_key_from_pkcs8_der(*der);
  if (!key) return std::unexpected(RsaCoreError::WrongPassword);
  return key;
}

}  // namespace rsa_core
