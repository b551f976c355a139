#pragma once

// RSA private keys set value by value with OpenSSL's parameter builder, as a
// hostile or damaged key file may hold them. Each starts from the values of
// the fixture key Alice, of a committed 6144-bit key, or from primes
// generated once per program.

#include "rsa_core/keys.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnari_test_support {

enum class CraftedKey {
  Sound,             // Alice's own values: a good key
  ExponentOne,       // e = d = 1 with Alice's primes
  ExponentTwo,       // e = 2, Alice's other values
  ExponentTooLarge,  // the first odd e above 2^33 - 1 that has an inverse, with its d
  CompositeFactor,   // p the product of two primes, every other relation holding
  ForeignD,          // Alice's values with another d
  TooShort,          // a sound 1024-bit key
  TooLong,           // a sound 6144-bit key (test-support/data/keys/rsa-6144.pem)
};

struct CraftedKeyCase {
  CraftedKey key;
  std::string_view name;
  // Whether n = pq, e d = 1 modulo p - 1 and q - 1 and the CRT values hold:
  // the relations that reading a key checks by hand.
  bool consistent;
  // Why the check of an imported key refuses a consistent one; none for a sound key.
  std::optional<rsa_core::ImportRefusal> refusal;
};

inline constexpr CraftedKeyCase kCraftedKeys[] = {
    {CraftedKey::Sound, "a sound key", true, std::nullopt},
    {CraftedKey::ExponentOne, "e = 1", true, rsa_core::ImportRefusal::BadExponent},
    {CraftedKey::ExponentTwo, "e = 2", false, std::nullopt},
    {CraftedKey::ExponentTooLarge, "e above 2^33 - 1", true, rsa_core::ImportRefusal::BadExponent},
    {CraftedKey::CompositeFactor, "a composite p", true, rsa_core::ImportRefusal::BadFactors},
    {CraftedKey::ForeignD, "another d", false, std::nullopt},
    {CraftedKey::TooShort, "1024 bits", true, rsa_core::ImportRefusal::TooSmall},
    {CraftedKey::TooLong, "6144 bits", true, rsa_core::ImportRefusal::TooLarge},
};

// Unencrypted PrivateKeyInfo DER of the key, as OpenSSL encodes it.
std::vector<std::uint8_t> crafted_key_pkcs8_der(CraftedKey key);

// "ENCRYPTED PRIVATE KEY" PEM of the key under `password`, as the openssl tool
// writes it (PBES2 with PBKDF2 and AES-256-CBC).
std::string crafted_key_encrypted_pem(CraftedKey key, std::string_view password);

}  // namespace velnari_test_support
