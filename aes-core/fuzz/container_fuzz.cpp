// ENC1 version 1 (decrypt_with_password). The first input byte is a control
// byte: bit 0 asks for a resealed container, bits 1-2 pick the password. The
// rest is the container, read as given unless resealed: then its Argon2id
// fields are set to the cheapest the policy accepts, under a fixed salt, and
// its header tag and chunks are sealed again under the key they give, so that
// the chunk loop is reached and a well-laid-out container must open to exactly
// the bytes that were sealed.

#include "aes_core/format.hpp"

#include "format/rules.hpp"
#include "fuzz_check.hpp"
#include "reseal.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using namespace aes_core;

constexpr std::array<std::string_view, 4> kPasswords = {"correct horse battery staple", "mot de passe \xc3\xa9", "",
                                                        "mot de passe \xc3\xa9x"};
constexpr Salt kSalt = {0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 1, 2, 3, 4, 5, 6, 7, 8};

// Derivations dearer than the one the stores write are not run on the input as
// given: they would only slow the fuzzer down, the reader's code being the same.
constexpr std::uint64_t kMaxMemoryTimesPasses = std::uint64_t{kStoreMemoryCost} * kStoreTimeCost;
constexpr std::uint8_t kMaxLanes = 4;

const SecretKey& cheap_key(std::size_t password) {
  static std::array<std::optional<SecretKey>, kPasswords.size()> keys;
  if (!keys[password]) {
    keys[password] = *derive_key_argon2id(velnari_commun::as_bytes(kPasswords[password]), kSalt, kMinMemoryCost,
                                          kMinTimeCost, kMinParallelism);
  }
  return *keys[password];
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool resealing = (data[0] & 1) != 0;
  const std::size_t password = (data[0] >> 1) % kPasswords.size();
  std::vector<std::uint8_t> file(data + 1, data + size);

  const bool has_header = file.size() >= kV1HeaderSize && std::string_view(reinterpret_cast<const char*>(file.data()),
                                                                           5) == std::string_view("ENC1\x01", 5);
  bool fields_valid = false;
  std::uint32_t chunk_size = 0;
  std::uint64_t chunk_count = 0;
  std::uint64_t plaintext_length = 0;
  if (has_header) {
    const std::uint8_t* p = file.data();
    chunk_size = rules::get_u32(p + 42);
    chunk_count = rules::get_u64(p + 46);
    plaintext_length = rules::get_u64(p + 54);
    fields_valid = rules::chunk_fields_valid(chunk_size, chunk_count, plaintext_length);
    const std::uint32_t m_cost = rules::get_u32(p + 21);
    const std::uint32_t t_cost = rules::get_u32(p + 25);
    const std::uint8_t lanes = p[29];
    if (resealing) {
      std::copy(kSalt.begin(), kSalt.end(), file.begin() + 5);
      put_u32(file.data() + 21, kMinMemoryCost);
      put_u32(file.data() + 25, kMinTimeCost);
      file[29] = kMinParallelism;
    } else if (argon2id_params_in_policy(m_cost, t_cost, lanes) &&
               (std::uint64_t{m_cost} * t_cost > kMaxMemoryTimesPasses || lanes > kMaxLanes)) {
      return 0;
    }
  }

  std::optional<aes_fuzz::Resealed> resealed;
  if (resealing && has_header && fields_valid) {
    Nonce nonce_base{};
    std::copy_n(file.begin() + 30, kNonceSize, nonce_base.begin());
    resealed = aes_fuzz::reseal(file, kV1HeaderSize, nonce_base, chunk_size, chunk_count, plaintext_length,
                                cheap_key(password));
  }

  const auto opened = decrypt_with_password(file, kPasswords[password]);
  if (file.size() < kV1HeaderSize) FUZZ_CHECK(!opened && opened.error() == FormatError::truncated());
  if (file.size() >= kV1HeaderSize && (!has_header || !fields_valid))
    FUZZ_CHECK(!opened && opened.error() == FormatError::bad_header());
  if (resealed && resealed->exact) FUZZ_CHECK(opened.has_value());
  if (!opened) return 0;

  FUZZ_CHECK(opened->size() == plaintext_length);
  if (!resealed) return 0;
  FUZZ_CHECK(std::ranges::equal(*opened, resealed->plaintext));

  // What the writer makes of the plaintext opens to it again.
  const auto written =
      encrypt_with_password(*opened, kPasswords[password], kMinMemoryCost, kMinTimeCost, kMinParallelism);
  FUZZ_CHECK(written.has_value());
  const auto again = decrypt_with_password(*written, kPasswords[password]);
  FUZZ_CHECK(again && std::ranges::equal(*again, *opened));
  return 0;
}
