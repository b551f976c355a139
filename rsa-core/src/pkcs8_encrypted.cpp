// Password-encrypted PKCS#8: PBES2 with scrypt and AES-256-CBC.
//
// OpenSSL's own PKCS#8 scrypt path caps scrypt memory at 32 MiB, below the
// 128 MiB that N = 2^17, r = 8 needs, so the key is derived here through
// EVP_KDF with a raised limit and the PBES2 structures are built and read with
// OpenSSL's ASN.1 types.

#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <array>
#include <climits>

#include "ossl.hpp"
#include "velnari_commun/random.hpp"

namespace rsa_core::detail {

using velnari_commun::SecureBytes;

namespace {

// These three values go into every file this module writes, and the reader's limits below are
// derived from them, so a file written with them always passes those limits.
constexpr std::uint64_t kScryptN = std::uint64_t{1} << 17;
constexpr std::uint32_t kScryptR = 8;
constexpr std::uint32_t kScryptP = 1;
// A fresh random salt of this size is drawn for each encryption.
constexpr std::size_t kSaltSize = 16;

// Memory the written parameters need (OpenSSL's own accounting); the reader
// grants no more, nor more work than N * r * p of the written parameters.
constexpr std::uint64_t kScryptMaxMem = 128ULL * kScryptR * (kScryptN + 2) + 128ULL * kScryptR * kScryptP;
// With the written values this is 2^17 * 8 * 1 = 1,048,576. A file asking for N = 2^17, r = 8, p =
// 2 needs 2^21 and is refused.
constexpr std::uint64_t kScryptMaxWork = kScryptN * kScryptR * kScryptP;
// PBKDF2 iterations granted: far above the 2048 that `openssl pkcs8` writes,
// and a few seconds of work where the file could ask for hours.
constexpr std::uint64_t kPbkdf2MaxIterations = 10'000'000;

using KdfPtr = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>>;
using Pbe2Ptr = std::unique_ptr<PBE2PARAM, Deleter<PBE2PARAM_free>>;
using ScryptParamsPtr = std::unique_ptr<SCRYPT_PARAMS, Deleter<SCRYPT_PARAMS_free>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR_free>>;
using OctetPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING_free>>;
using Pbkdf2ParamsPtr = std::unique_ptr<PBKDF2PARAM, Deleter<PBKDF2PARAM_free>>;
using StringPtr = std::unique_ptr<ASN1_STRING, Deleter<ASN1_STRING_free>>;

// Fills all of `out` with scrypt output. It returns false if the KDF cannot be fetched, or if
// deriving fails, which includes parameters needing more memory than kScryptMaxMem.
bool derive_scrypt(std::string_view password, std::span<const std::uint8_t> salt, std::uint64_t n, std::uint32_t r,
                   std::uint32_t p, std::span<std::uint8_t> out) {
  KdfPtr kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_SCRYPT, nullptr));
  KdfCtxPtr ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!ctx) return false;
  // An empty view may carry a null data pointer, so a static byte with length 0 stands in for it.
  static const char kEmpty = 0;
  // This is a mutable copy because the OSSL_PARAM builders take non-const pointers; n, r, p and
  // maxmem must outlive the derive call that reads them.
  std::uint64_t maxmem = kScryptMaxMem;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.empty() ? &kEmpty : password.data()), password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
      OSSL_PARAM_construct_end(),
  };
  return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

// AlgorithmIdentifier { id-scrypt, scrypt-params { salt, N, r, p } }.
AlgorPtr scrypt_algorithm(std::span<const std::uint8_t> salt) {
  ScryptParamsPtr params(SCRYPT_PARAMS_new());
  AlgorPtr algor(X509_ALGOR_new());
  if (!params || !algor || ASN1_OCTET_STRING_set(params->salt, salt.data(), static_cast<int>(salt.size())) != 1 ||
      ASN1_INTEGER_set_uint64(params->costParameter, kScryptN) != 1 ||
      ASN1_INTEGER_set_uint64(params->blockSize, kScryptR) != 1 ||
      ASN1_INTEGER_set_uint64(params->parallelizationParameter, kScryptP) != 1) {
    return nullptr;
  }
  // X509_ALGOR_set0 takes ownership only when it succeeds. On failure `packed` still frees the
  // encoding.
  StringPtr packed(ASN1_item_pack(params.get(), ASN1_ITEM_rptr(SCRYPT_PARAMS), nullptr));
  if (!packed || X509_ALGOR_set0(algor.get(), OBJ_nid2obj(NID_id_scrypt), V_ASN1_SEQUENCE, packed.get()) != 1) {
    return nullptr;
  }
  packed.release();
  return algor;
}

// AlgorithmIdentifier { id-PBES2, PBES2-params { keyDerivationFunc, encryptionScheme } }.
bool set_pbes2_algorithm(X509_ALGOR* target, std::span<const std::uint8_t> salt, std::span<const std::uint8_t> iv) {
  // The PBES2 parameters name scrypt with the given salt and AES-256-CBC with the given IV.
  // `target` receives only their packed DER; the structure built here is freed on return.
  Pbe2Ptr pbe2(PBE2PARAM_new());
  AlgorPtr kdf = scrypt_algorithm(salt);
  OctetPtr iv_octets(ASN1_OCTET_STRING_new());
  if (!pbe2 || !kdf || !iv_octets ||
      ASN1_OCTET_STRING_set(iv_octets.get(), iv.data(), static_cast<int>(iv.size())) != 1 ||
      X509_ALGOR_set0(pbe2->encryption, OBJ_nid2obj(NID_aes_256_cbc), V_ASN1_OCTET_STRING, iv_octets.get()) != 1) {
    return false;
  }
  // The IV string now belongs to pbe2->encryption.
  iv_octets.release();
  // Frees whatever keyfunc the fresh PBE2PARAM holds before installing the scrypt algorithm, so
  // nothing leaks.
  X509_ALGOR_free(pbe2->keyfunc);
  pbe2->keyfunc = kdf.release();
  StringPtr packed(ASN1_item_pack(pbe2.get(), ASN1_ITEM_rptr(PBE2PARAM), nullptr));
  if (!packed || X509_ALGOR_set0(target, OBJ_nid2obj(NID_pbes2), V_ASN1_SEQUENCE, packed.get()) != 1) return false;
  packed.release();
  return true;
}

// Runs the cipher over `input` in one go; Final checks the padding when decrypting.
std::optional<SecureBytes> run_cipher(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> input) {
  // The margin keeps the input size plus block size plus 16 within int, so `written + last` cannot
  // overflow.
  if (input.size() > static_cast<std::size_t>(INT_MAX - 64)) return std::nullopt;
  SecureBytes out(input.size() + static_cast<std::size_t>(EVP_CIPHER_CTX_get_block_size(ctx)) + 16);
  int written = 0;
  int last = 0;
  if (EVP_CipherUpdate(ctx, out.data(), &written, input.data(), static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx, out.data() + written, &last) != 1) {
    return std::nullopt;
  }
  // Encrypting 100 bytes with AES-CBC gives 96 bytes from Update and 16 from Final, 112 in all.
  // Decrypting those 112 gives 96 from Update, and Final strips the padding to leave 100.
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

// Gives none for a missing, negative or over-64-bit integer, since ASN1_INTEGER_get_uint64 fails
// on those.
std::optional<std::uint64_t> small_integer(const ASN1_INTEGER* value) {
  std::uint64_t out = 0;
  if (value == nullptr || ASN1_INTEGER_get_uint64(&out, value) != 1) return std::nullopt;
  return out;
}

// Reads scrypt parameters within this reader's limits, derives and decrypts.
std::optional<SecureBytes> decrypt_scrypt(const PBE2PARAM& pbe2, const ASN1_OCTET_STRING& ciphertext,
                                          std::string_view password) {
  const X509_ALGOR& kdf_algor = *pbe2.keyfunc;
  if (kdf_algor.parameter == nullptr || kdf_algor.parameter->type != V_ASN1_SEQUENCE) return std::nullopt;
  ScryptParamsPtr params(
      static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), kdf_algor.parameter)));
  if (!params) return std::nullopt;
  const auto n = small_integer(params->costParameter);
  const auto r = small_integer(params->blockSize);
  const auto p = small_integer(params->parallelizationParameter);
  // Each factor is bounded before the products are formed, so n * r * p stays below 2^60 and
  // cannot wrap. The bound on r and p also keeps the uint32 casts below lossless.
  if (!n || !r || !p || *n < 2 || *r == 0 || *p == 0 || *n > kScryptMaxWork || *r > kScryptMaxWork ||
      *p > kScryptMaxWork || *n * *r > kScryptMaxWork || *n * *r * *p > kScryptMaxWork) {
    return std::nullopt;
  }

  // The cipher follows the file's OID rather than being fixed to AES-256; any fetchable cipher in
  // CBC mode is taken.
  const int nid = OBJ_obj2nid(pbe2.encryption->algorithm);
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, OBJ_nid2sn(nid), nullptr));
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // This first init sets no key, so that the IV can be read from the parameters and the key length
  // is known before deriving.
  if (nid == NID_undef || !cipher || !ctx || EVP_CIPHER_get_mode(cipher.get()) != EVP_CIPH_CBC_MODE ||
      pbe2.encryption->parameter == nullptr ||
      EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, 0, nullptr) != 1 ||
      EVP_CIPHER_asn1_to_param(ctx.get(), pbe2.encryption->parameter) <= 0) {
    return std::nullopt;
  }
  const int key_length = EVP_CIPHER_CTX_get_key_length(ctx.get());
  if (key_length <= 0) return std::nullopt;
  // An absent keyLength is accepted; a present one must equal the cipher's, for example 32 for
  // AES-256-CBC.
  if (params->keyLength != nullptr && small_integer(params->keyLength) != static_cast<std::uint64_t>(key_length)) {
    return std::nullopt;
  }
  SecureBytes key(static_cast<std::size_t>(key_length));
  const std::span<const std::uint8_t> salt(params->salt->data, static_cast<std::size_t>(params->salt->length));
  // The second init passes no cipher and no IV, keeping those already set, and adds only the
  // derived key for decryption.
  if (!derive_scrypt(password, salt, *n, static_cast<std::uint32_t>(*r), static_cast<std::uint32_t>(*p), key) ||
      EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), nullptr, 0, nullptr) != 1) {
    return std::nullopt;
  }
  // A wrong password mostly fails the padding check in Final. Bytes that pass it by chance are
  // left to the PKCS#8 reader the caller runs next.
  return run_cipher(ctx.get(), {ciphertext.data, static_cast<std::size_t>(ciphertext.length)});
}

// Whether the PBKDF2 parameters are readable and ask for no more iterations than this reader grants.
bool pbkdf2_within_limits(const X509_ALGOR& kdf_algor) {
  // The parameters are decoded only to cap the iteration count before OpenSSL runs them; 2048
  // passes, 2^31 does not.
  if (kdf_algor.parameter == nullptr || kdf_algor.parameter->type != V_ASN1_SEQUENCE) return false;
  const Pbkdf2ParamsPtr params(
      static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf_algor.parameter)));
  if (!params) return false;
  const auto iterations = small_integer(params->iter);
  return iterations && *iterations <= kPbkdf2MaxIterations;
}

// PBES2 with PBKDF2, as the openssl tool writes by default; OpenSSL reads it itself.
std::optional<SecureBytes> decrypt_with_openssl(const X509_SIG& sig, std::string_view password) {
  if (password.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  // This is reached for any PBES2 key function other than scrypt, and PBKDF2 has been bounded
  // before the call.
  Pkcs8Ptr info(PKCS8_decrypt_ex(&sig, password.data(), static_cast<int>(password.size()), nullptr, nullptr));
  if (!info) return std::nullopt;
  // The result is re-encoded through the single writer of unencrypted PKCS#8, into a wiping
  // buffer.
  return pkcs8_info_to_der(*info);
}

}  // namespace

std::optional<std::string> encrypt_pkcs8_pem(std::span<const std::uint8_t> pkcs8_der, std::string_view password) {
  ErrorMark mark;
  const auto salt = velnari_commun::random_array<kSaltSize>();
  const auto iv = velnari_commun::random_array<16>();
  // 32 bytes is the AES-256 key length.
  SecureBytes key(32);
  if (!derive_scrypt(password, salt, kScryptN, kScryptR, kScryptP, key)) return std::nullopt;

  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_cbc(), key.data(), iv.data(), nullptr) != 1) {
    return std::nullopt;
  }
  const std::optional<SecureBytes> ciphertext = run_cipher(ctx.get(), pkcs8_der);
  if (!ciphertext) return std::nullopt;

  // An X509_SIG has the shape of EncryptedPrivateKeyInfo, an algorithm and an octet string.
  // X509_SIG_getm gives writable pointers into it, so both are filled in place.
  SigPtr sig(X509_SIG_new());
  if (!sig) return std::nullopt;
  X509_ALGOR* algor = nullptr;
  ASN1_OCTET_STRING* digest = nullptr;
  X509_SIG_getm(sig.get(), &algor, &digest);
  if (!set_pbes2_algorithm(algor, salt, iv) ||
      ASN1_OCTET_STRING_set(digest, ciphertext->data(), static_cast<int>(ciphertext->size())) != 1) {
    return std::nullopt;
  }
  // The output is ciphertext, so a plain memory BIO and std::string are used here, unlike
  // write_pem's secure BIO.
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PKCS8(bio.get(), sig.get()) != 1) return std::nullopt;
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  if (length <= 0) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(length));
}

std::optional<SecureBytes> decrypt_pkcs8_pem(std::string_view pem, std::string_view password) {
  ErrorMark mark;
  const std::optional<SecureBytes> der = read_pem(pem, "ENCRYPTED PRIVATE KEY");
  // The size limit fits d2i's long length argument.
  if (!der || der->size() > static_cast<std::size_t>(LONG_MAX)) return std::nullopt;
  const unsigned char* in = der->data();
  SigPtr sig(d2i_X509_SIG(nullptr, &in, static_cast<long>(der->size())));
  // Trailing bytes after the structure are refused.
  if (!sig || in != der->data() + der->size()) return std::nullopt;
  const X509_ALGOR* algor = nullptr;
  const ASN1_OCTET_STRING* ciphertext = nullptr;
  X509_SIG_get0(sig.get(), &algor, &ciphertext);
  // Only PBES2 is accepted at the top level; older PBE schemes never reach OpenSSL's decryptor.
  if (OBJ_obj2nid(algor->algorithm) != NID_pbes2 || algor->parameter == nullptr ||
      algor->parameter->type != V_ASN1_SEQUENCE) {
    return std::nullopt;
  }
  Pbe2Ptr pbe2(static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algor->parameter)));
  if (!pbe2) return std::nullopt;
  // Scrypt takes this file's own path. PBKDF2 is capped and then decrypted by OpenSSL, and any
  // other PBES2 key function goes to OpenSSL unchecked here.
  const int kdf = OBJ_obj2nid(pbe2->keyfunc->algorithm);
  if (kdf == NID_id_scrypt) return decrypt_scrypt(*pbe2, *ciphertext, password);
  if (kdf == NID_id_pbkdf2 && !pbkdf2_within_limits(*pbe2->keyfunc)) return std::nullopt;
  return decrypt_with_openssl(*sig, password);
}

}  // namespace rsa_core::detail
