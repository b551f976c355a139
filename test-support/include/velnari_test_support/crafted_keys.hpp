#pragma once

// RSA private keys set value by value with OpenSSL's parameter builder, as a
// hostile or damaged key file may hold them. Each starts from the values of
// the fixture key Alice, or from primes generated once per program.

#include <cstdint>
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
};

struct CraftedKeyCase {
  CraftedKey key;
  std::string_view name;
  // Whether n = pq, e d = 1 modulo p - 1 and q - 1 and the CRT values hold:
  // the relations that reading a key checks by hand.
  bool consistent;
};

inline constexpr CraftedKeyCase kCraftedKeys[] = {
    {CraftedKey::Sound, "a sound key", true},
    {CraftedKey::ExponentOne, "e = 1", true},
    {CraftedKey::ExponentTwo, "e = 2", false},
    {CraftedKey::ExponentTooLarge, "e above 2^33 - 1", true},
    {CraftedKey::CompositeFactor, "a composite p", true},
    {CraftedKey::ForeignD, "another d", false},
};

// Unencrypted PrivateKeyInfo DER of the key, as OpenSSL encodes it.
std::vector<std::uint8_t> crafted_key_pkcs8_der(CraftedKey key);

// "ENCRYPTED PRIVATE KEY" PEM of the key under `password`, as the openssl tool
// writes it (PBES2 with PBKDF2 and AES-256-CBC).
std::string crafted_key_encrypted_pem(CraftedKey key, std::string_view password);

}  // namespace velnari_test_support
