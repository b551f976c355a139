// Password-encrypted PKCS#8 reader (private_key_from_pkcs8_pem with a
// password). The input is the EncryptedPrivateKeyInfo DER, given to the
// reader in "ENCRYPTED PRIVATE KEY" PEM; the password is fixed (the seeds are
// encrypted with it). Derivations that the reader accepts but that cost more
// than the cheap seeds are skipped, to keep the fuzzer fast; those beyond the
// reader's bounds are run, and must be refused.

#include "rsa_core/keys.hpp"

#include "fuzz_check.hpp"
#include "ossl.hpp"
#include "private_check.hpp"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace {

constexpr std::string_view kPassword = "fuzz-mot-de-passe";

// The reader's bounds.
constexpr std::uint64_t kScryptMaxWork = (std::uint64_t{1} << 17) * 8;
constexpr std::uint64_t kPbkdf2MaxIterations = 10'000'000;
// Dearer derivations within the bounds are not run.
constexpr std::uint64_t kCheapScryptWork = 1 << 12;
constexpr std::uint64_t kCheapPbkdf2Iterations = 4096;

enum class Cost { Cheap, Dear, BeyondBounds };

std::optional<std::uint64_t> value_of(const ASN1_INTEGER* integer) {
  std::uint64_t out = 0;
  if (integer == nullptr || ASN1_INTEGER_get_uint64(&out, integer) != 1) return std::nullopt;
  return out;
}

// How much derivation the document asks for; anything unreadable is cheap (the reader stops early).
Cost cost_of(std::span<const std::uint8_t> der) {
  if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return Cost::Cheap;
  const unsigned char* in = der.data();
  X509_SIG* sig = d2i_X509_SIG(nullptr, &in, static_cast<long>(der.size()));
  if (sig == nullptr) return Cost::Cheap;
  Cost cost = Cost::Cheap;
  const X509_ALGOR* algor = nullptr;
  X509_SIG_get0(sig, &algor, nullptr);
  PBE2PARAM* pbe2 =
      algor->parameter != nullptr && algor->parameter->type == V_ASN1_SEQUENCE
          ? static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algor->parameter))
          : nullptr;
  const ASN1_TYPE* kdf_parameter = pbe2 != nullptr ? pbe2->keyfunc->parameter : nullptr;
  if (kdf_parameter != nullptr && kdf_parameter->type == V_ASN1_SEQUENCE) {
    const int nid = OBJ_obj2nid(pbe2->keyfunc->algorithm);
    if (nid == NID_id_scrypt) {
      auto* params =
          static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), kdf_parameter));
      if (params != nullptr) {
        const auto n = value_of(params->costParameter);
        const auto r = value_of(params->blockSize);
        const auto p = value_of(params->parallelizationParameter);
        if (n && r && p) {
          const unsigned __int128 work = static_cast<unsigned __int128>(*n) * *r * *p;
          if (work > kScryptMaxWork || *n > kScryptMaxWork || *r > kScryptMaxWork || *p > kScryptMaxWork) {
            cost = Cost::BeyondBounds;
          } else if (work > kCheapScryptWork) {
            cost = Cost::Dear;
          }
        }
        SCRYPT_PARAMS_free(params);
      }
    } else if (nid == NID_id_pbkdf2) {
      auto* params = static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf_parameter));
      if (params != nullptr) {
        const auto iterations = value_of(params->iter);
        if (!iterations || *iterations > kPbkdf2MaxIterations) {
          cost = Cost::BeyondBounds;
        } else if (*iterations > kCheapPbkdf2Iterations) {
          cost = Cost::Dear;
        }
        PBKDF2PARAM_free(params);
      }
    }
  }
  PBE2PARAM_free(pbe2);
  X509_SIG_free(sig);
  return cost;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> der(data, size);
  const Cost cost = cost_of(der);
  if (cost == Cost::Dear) return 0;
  const velnari_commun::SecretText pem = rsa_core::detail::write_pem("ENCRYPTED PRIVATE KEY", der);
  const auto key = rsa_core::private_key_from_pkcs8_pem(pem.view(), kPassword);
  if (!key) {
    FUZZ_CHECK(key.error() == rsa_core::RsaCoreError::WrongPassword);
    return 0;
  }
  FUZZ_CHECK(cost != Cost::BeyondBounds);
  rsa_fuzz::check_private_key(*key);
  // Without the password, the same text is no plain key.
  FUZZ_CHECK(!rsa_core::private_key_from_pkcs8_pem(pem.view(), std::nullopt).has_value());
  return 0;
}
