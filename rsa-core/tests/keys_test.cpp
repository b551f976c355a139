#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>

#include "rsa_core/error.hpp"
#include "rsa_core/keys.hpp"
#include "rsa_core/sign.hpp"
#include "support.hpp"
#include "velnari_commun/sha256.hpp"
#include "velnari_test_support/crafted_keys.hpp"

namespace {

using namespace rsa_core;
using namespace rsa_core_test;
using velnari_test_support::FixtureKey;

// --- a minimal DER writer, to build keys that OpenSSL would never write ---

Bytes tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Unsigned big-endian magnitude to a DER INTEGER.
Bytes der_integer(Bytes magnitude) {
  while (magnitude.size() > 1 && magnitude[0] == 0) magnitude.erase(magnitude.begin());
  if (magnitude[0] & 0x80) magnitude.insert(magnitude.begin(), 0x00);
  return tlv(0x02, magnitude);
}

// The same INTEGER with one more leading zero byte: still the value, no longer DER.
Bytes padded_integer(const Bytes& magnitude) {
  const Bytes der = der_integer(magnitude);
  const std::size_t header = (der[1] & 0x80) ? 2 + (der[1] & 0x7f) : 2;
  Bytes content(der.begin() + static_cast<std::ptrdiff_t>(header), der.end());
  content.insert(content.begin(), 0x00);
  return tlv(0x02, content);
}

// A TLV whose length takes the four-byte long form: still BER, no longer DER.
Bytes long_form_tlv(std::uint8_t tag, const Bytes& content) {
  const std::size_t n = content.size();
  Bytes out = {tag, 0x84, 0, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

const Bytes kRsaEncryptionOid = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

Bytes pkcs1_public(const Bytes& n, const Bytes& e) { return tlv(0x30, cat({der_integer(n), der_integer(e)})); }

// SubjectPublicKeyInfo around an RSAPublicKey already encoded, with or without the NULL parameters.
Bytes spki_of(const Bytes& rsa_public_key, bool null_parameters = true) {
  const Bytes algorithm = tlv(0x30, null_parameters ? cat({kRsaEncryptionOid, {0x05, 0x00}}) : kRsaEncryptionOid);
  return tlv(0x30, cat({algorithm, tlv(0x03, cat({{0x00}, rsa_public_key}))}));
}

Bytes spki(const Bytes& n, const Bytes& e) { return spki_of(pkcs1_public(n, e)); }

// The content of a DER TLV whose length is written in the long form.
Bytes content_of(const Bytes& tlv_bytes) {
  const std::size_t header = (tlv_bytes[1] & 0x80) ? 2 + (tlv_bytes[1] & 0x7f) : 2;
  return Bytes(tlv_bytes.begin() + static_cast<std::ptrdiff_t>(header), tlv_bytes.end());
}

Bytes big_endian(std::uint64_t value) {
  Bytes out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
  return out;
}

// Big-endian magnitude of one of a key's values (OSSL_PKEY_PARAM_RSA_*).
Bytes key_value(const EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &value), 1) << name;
  Bytes out(static_cast<std::size_t>(BN_num_bytes(value)));
  BN_bn2bin(value, out.data());
  BN_clear_free(value);
  return out;
}

Bytes modulus_of(const RsaPublicKey& key) { return key_value(key.native(), OSSL_PKEY_PARAM_RSA_N); }

// RFC 7468 text of `der` under `label`, whatever the bytes.
std::string pem_of(const char* label, const Bytes& der) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio(bio, label, "", der.data(), static_cast<long>(der.size()));
  char* data = nullptr;
  const std::string pem(data, static_cast<std::size_t>(BIO_get_mem_data(bio, &data)));
  BIO_free(bio);
  return pem;
}

Bytes cut_last(Bytes bytes) {
  bytes.pop_back();
  return bytes;
}

// The bytes inside the first PEM block, whatever its label.
Bytes pem_content(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  EXPECT_EQ(PEM_read_bio(bio, &name, &header, &data, &length), 1);
  BIO_free(bio);
  const Bytes out(data, data + length);
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return out;
}

std::string_view text_of(RsaCoreError error) { return format_rsa_core_error(error); }

TEST(RsaCoreErrorTest, EachVariantHasItsText) {
  const std::pair<RsaCoreError, std::string_view> cases[] = {
      {RsaCoreError::KeyGeneration, "échec de la génération de la paire de clés RSA"},
      {RsaCoreError::Malformed, "PEM/DER invalide ou mal formé"},
      {RsaCoreError::WrongPassword, "mot de passe incorrect ou PKCS#8 chiffré corrompu"},
      {RsaCoreError::SealFailed, "échec du scellement OAEP de la clé de contenu"},
      {RsaCoreError::UnsealFailed, "échec du descellement OAEP (clé privée incorrecte ou donnée altérée)"},
      {RsaCoreError::BadSignature, "signature RSA-PSS invalide (message altéré, mauvaise clé, ou signature corrompue)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(text_of(error), text);
}

TEST(PublicKeyTest, FingerprintIsSha256OfSpkiDerAndSurvivesBothTextForms) {
  const RsaPublicKey key = to_public_key(fixture(FixtureKey::Alice));
  const Bytes der = public_key_to_der(key);
  EXPECT_EQ(public_key_fingerprint(key), velnari_commun::sha256(der));

  const auto from_der = public_key_from_der(der);
  ASSERT_TRUE(from_der.has_value());
  EXPECT_EQ(public_key_fingerprint(*from_der), public_key_fingerprint(key));
  const auto from_pem = public_key_from_pem(public_key_to_pem(key));
  ASSERT_TRUE(from_pem.has_value());
  EXPECT_EQ(public_key_to_der(*from_pem), der);

  EXPECT_NE(public_key_fingerprint(to_public_key(fixture(FixtureKey::Bob))), public_key_fingerprint(key));
}

TEST(PublicKeyTest, SpkiDerIsRsaEncryptionWithNullParameters) {
  const RsaPublicKey key = to_public_key(fixture(FixtureKey::Alice));
  const Bytes e = {0x01, 0x00, 0x01};
  EXPECT_EQ(public_key_to_der(key), spki(modulus_of(key), e));
}

TEST(PublicKeyTest, PemHasLabelSixtyFourCharacterLinesAndLineFeedsOnly) {
  const std::string pem = public_key_to_pem(to_public_key(fixture(FixtureKey::Bob)));
  EXPECT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_TRUE(pem.ends_with("\n-----END PUBLIC KEY-----\n"));
  EXPECT_EQ(pem.find('\r'), std::string::npos);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = pem.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(pem.substr(start, end - start));
  }
  ASSERT_GE(lines.size(), 3U);
  for (std::size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64U) << i;
  EXPECT_LE(lines[lines.size() - 2].size(), 64U);
}

TEST(PublicKeyTest, ModulusBitsRoundsUpToWholeBytes) {
  const std::pair<RsaPrivateKey, std::uint32_t> cases[] = {
      {fixture(FixtureKey::Alice), 4096},
      {data_key("rsa-4095.pem"), 4096},
      {data_key("rsa-2048.pem"), 2048},
  };
  EXPECT_EQ(EVP_PKEY_get_bits(cases[1].first.native()), 4095);
  for (const auto& [key, bits] : cases) EXPECT_EQ(modulus_bits(to_public_key(key)), bits);
}

TEST(PublicKeyTest, DecodersApplyTheAcceptanceRule) {
  const Bytes n = modulus_of(to_public_key(fixture(FixtureKey::Alice)));
  Bytes even_n = n;
  even_n.back() &= 0xFE;
  const Bytes small_n = big_endian((std::uint64_t{1} << 33) + 1);  // odd, 34 bits
  struct Case {
    const char* name;
    Bytes der;
    bool accepted;
  };
  const Case cases[] = {
      {"e = 65537", spki(n, {0x01, 0x00, 0x01}), true},
      {"e = 3", spki(n, {0x03}), true},
      {"e = 2^33 - 1", spki(n, big_endian((std::uint64_t{1} << 33) - 1)), true},
      {"e = 65536 (even)", spki(n, {0x01, 0x00, 0x00}), false},
      {"e = 2", spki(n, {0x02}), false},
      {"e = 1", spki(n, {0x01}), false},
      {"e = 2^33 + 1", spki(n, big_endian((std::uint64_t{1} << 33) + 1)), false},
      {"small modulus, e = 3", spki(small_n, {0x03}), true},
      {"e = n", spki(small_n, small_n), false},
      {"e > n", spki(small_n, big_endian((std::uint64_t{1} << 33) + 3)), false},
      {"even modulus", spki(even_n, {0x01, 0x00, 0x01}), false},
      {"trailing byte", cat({spki(n, {0x01, 0x00, 0x01}), {0x00}}), false},
      {"n with an extra leading zero", spki_of(tlv(0x30, cat({padded_integer(n), der_integer({0x01, 0x00, 0x01})}))),
       false},
      {"e with an extra leading zero", spki_of(tlv(0x30, cat({der_integer(n), padded_integer({0x01, 0x00, 0x01})}))),
       false},
      {"long-form outer length", long_form_tlv(0x30, content_of(spki(n, {0x01, 0x00, 0x01}))), false},
      {"long-form RSAPublicKey length", spki_of(long_form_tlv(0x30, content_of(pkcs1_public(n, {0x01, 0x00, 0x01})))),
       false},
      {"no NULL parameters", spki_of(pkcs1_public(n, {0x01, 0x00, 0x01}), false), false},
      {"bare PKCS#1", pkcs1_public(n, {0x01, 0x00, 0x01}), false},
      {"truncated", cut_last(spki(n, {0x01, 0x00, 0x01})), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    const auto key = public_key_from_der(c.der);
    EXPECT_EQ(key.has_value(), c.accepted) << c.name;
    if (!c.accepted && !key) {
      EXPECT_EQ(key.error(), RsaCoreError::Malformed) << c.name;
    }
    EXPECT_EQ(public_key_from_pem(pem_of("PUBLIC KEY", c.der)).has_value(), c.accepted) << c.name;
    // An accepted key holds exactly its input, so its fingerprint is the input's.
    if (key) {
      EXPECT_EQ(public_key_to_der(*key), c.der) << c.name;
      EXPECT_EQ(public_key_fingerprint(*key), velnari_commun::sha256(c.der)) << c.name;
    }
  }
}

TEST(PublicKeyTest, A4097BitModulusIsRefusedInBothForms) {
  const std::string pem = read_text(data_path("rsa-4097.pub.pem"));
  const auto from_pem = public_key_from_pem(pem);
  ASSERT_FALSE(from_pem.has_value());
  EXPECT_EQ(from_pem.error(), RsaCoreError::Malformed);

  EVP_PKEY* raw = nullptr;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  raw = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(raw), 4097);
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(raw, &der);
  EVP_PKEY_free(raw);
  const auto from_der = public_key_from_der(Bytes(der, der + length));
  OPENSSL_free(der);
  EXPECT_FALSE(from_der.has_value());
}

TEST(PublicKeyTest, PemReaderTakesTheSpkiLabelOnly) {
  const RsaPublicKey key = to_public_key(fixture(FixtureKey::Alice));
  const Bytes pkcs1 = pkcs1_public(modulus_of(key), {0x01, 0x00, 0x01});
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio(bio, "RSA PUBLIC KEY", "", pkcs1.data(), static_cast<long>(pkcs1.size()));
  PEM_write_bio(bio, "PUBLIC KEY", "", pkcs1.data(), static_cast<long>(pkcs1.size()));
  char* data = nullptr;
  const std::string both(data, static_cast<std::size_t>(BIO_get_mem_data(bio, &data)));
  const std::string pkcs1_label_pem(data, both.find("-----BEGIN PUBLIC KEY"));
  const std::string pkcs1_content_pem = std::string(data, both.size()).substr(pkcs1_label_pem.size());
  BIO_free(bio);

  const std::string inputs[] = {
      pkcs1_label_pem,
      pkcs1_content_pem,
      velnari_test_support::fixture_key_pem(FixtureKey::Alice),
      "",
      "-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----\n",
  };
  for (const std::string& input : inputs) {
    const auto parsed = public_key_from_pem(input);
    ASSERT_FALSE(parsed.has_value()) << input;
    EXPECT_EQ(parsed.error(), RsaCoreError::Malformed);
  }
}

TEST(PublicKeyTest, NonRsaKeysAreRefused) {
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  ASSERT_NE(ec, nullptr);
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(ec, &der);
  EVP_PKEY_free(ec);
  const Bytes bytes(der, der + length);
  OPENSSL_free(der);
  EXPECT_FALSE(public_key_from_der(bytes).has_value());
}

TEST(PrivateKeyTest, Pkcs8DerRoundTripsAsVersionZeroRsaEncryption) {
  const RsaPrivateKey key = fixture(FixtureKey::Carol);
  const auto der = private_key_to_pkcs8_der(key);
  ASSERT_TRUE(der.has_value());
  const Bytes head = {0x02, 0x01, 0x00, 0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86,
                      0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
  ASSERT_GT(der->size(), 4 + head.size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), der->begin() + 4));

  const auto back = private_key_from_pkcs8_der(*der);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(public_key_fingerprint(to_public_key(*back)), public_key_fingerprint(to_public_key(key)));
  const Bytes message = bytes_of("clé relue");
  EXPECT_TRUE(verify_pss_sha256(to_public_key(key), message, sign_pss_sha256(*back, message)).has_value());
}

TEST(PrivateKeyTest, Pkcs8DerReaderRefusesEverythingElse) {
  const auto good = private_key_to_pkcs8_der(fixture(FixtureKey::Alice));
  ASSERT_TRUE(good.has_value());
  Bytes trailing(good->begin(), good->end());
  trailing.push_back(0x00);
  Bytes truncated(good->begin(), good->end() - 1);

  const Bytes three_primes = pem_content(read_text(data_path("rsa-2048-three-primes.pem")));

  unsigned char* raw = nullptr;
  int length = i2d_PrivateKey(fixture(FixtureKey::Alice).native(), &raw);  // traditional PKCS#1 form
  const Bytes pkcs1(raw, raw + length);
  OPENSSL_clear_free(raw, static_cast<std::size_t>(length));

  EVP_PKEY* ec = EVP_EC_gen("P-256");
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(ec);
  raw = nullptr;
  length = i2d_PKCS8_PRIV_KEY_INFO(info, &raw);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(ec);
  const Bytes ec_key(raw, raw + length);
  OPENSSL_free(raw);

  const std::pair<const char*, Bytes> cases[] = {
      {"trailing byte", trailing}, {"truncated", truncated}, {"three primes", three_primes},
      {"PKCS#1", pkcs1},           {"EC key", ec_key},       {"empty", {}},
  };
  for (const auto& [name, der] : cases) {
    const auto key = private_key_from_pkcs8_der(der);
    ASSERT_FALSE(key.has_value()) << name;
    EXPECT_EQ(key.error(), RsaCoreError::Malformed) << name;
  }
}

// Alice's key written field by field: padded integers and long-form lengths are
// not DER, and private values that do not belong to the public key make no key.
TEST(PrivateKeyTest, Pkcs8DerReaderRefusesNonCanonicalEncodingsAndForeignPrivateValues) {
  enum Field { N, E, D, P, Q, DP, DQ, QINV };
  const char* const names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                               OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                               OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                               OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  const RsaPrivateKey alice = fixture(FixtureKey::Alice);
  std::vector<Bytes> values;
  for (const char* name : names) values.push_back(key_value(alice.native(), name));

  struct Form {
    std::vector<Bytes> values;
    int padded = -1;               // field written with an extra leading zero
    bool long_form_outer = false;  // PrivateKeyInfo length in the long form
    bool long_form_inner = false;  // RSAPrivateKey length in the long form
    Bytes parameters = {0x05, 0x00};
    Bytes attributes = {};  // [0] IMPLICIT SET OF Attribute, when not empty
  };
  const auto encode = [](const Form& f) {
    Bytes integers = {0x02, 0x01, 0x00};
    for (std::size_t i = 0; i < f.values.size(); ++i) {
      const Bytes field = static_cast<int>(i) == f.padded ? padded_integer(f.values[i]) : der_integer(f.values[i]);
      integers.insert(integers.end(), field.begin(), field.end());
    }
    const Bytes rsa_private_key = f.long_form_inner ? long_form_tlv(0x30, integers) : tlv(0x30, integers);
    const Bytes info = cat({{0x02, 0x01, 0x00},
                            tlv(0x30, cat({kRsaEncryptionOid, f.parameters})),
                            tlv(0x04, rsa_private_key),
                            f.attributes});
    return f.long_form_outer ? long_form_tlv(0x30, info) : tlv(0x30, info);
  };
  const auto with = [&](Field field, Bytes value) {
    std::vector<Bytes> changed = values;
    changed[field] = std::move(value);
    return changed;
  };
  const auto flipped = [&](Field field) {
    Bytes value = values[field];
    value.back() ^= 0x02;
    return with(field, value);
  };
  std::vector<Bytes> swapped = values;
  std::swap(swapped[P], swapped[Q]);
  std::swap(swapped[DP], swapped[DQ]);

  // Control: the field-by-field writer gives the library's own encoding, which loads.
  const auto own = private_key_to_pkcs8_der(alice);
  ASSERT_TRUE(own.has_value());
  ASSERT_EQ(encode({values}), Bytes(own->begin(), own->end()));
  ASSERT_TRUE(private_key_from_pkcs8_der(encode({values})).has_value());

  const std::pair<const char*, Form> cases[] = {
      {"n with an extra leading zero", {values, N}},
      {"e with an extra leading zero", {values, E}},
      {"d with an extra leading zero", {values, D}},
      {"q with an extra leading zero", {values, Q}},
      {"coefficient with an extra leading zero", {values, QINV}},
      {"long-form PrivateKeyInfo length", {values, -1, true}},
      {"long-form RSAPrivateKey length", {values, -1, false, true}},
      {"empty [APPLICATION 30] parameters", {values, -1, false, false, {0x5e, 0x00}}},
      {"no parameters", {values, -1, false, false, {}}},
      {"an attribute",
       {values,
        -1,
        false,
        false,
        {0x05, 0x00},
        tlv(0xa0, tlv(0x30, cat({{0x06, 0x03, 0x55, 0x04, 0x03}, tlv(0x31, tlv(0x0c, bytes_of("x")))})))}},
      {"another d", {flipped(D)}},
      {"another first CRT exponent", {flipped(DP)}},
      {"another second CRT exponent", {flipped(DQ)}},
      {"another coefficient", {flipped(QINV)}},
      {"another p", {flipped(P)}},
      {"p and q swapped, coefficient kept", {swapped}},
      {"Bob's d", {with(D, key_value(fixture(FixtureKey::Bob).native(), OSSL_PKEY_PARAM_RSA_D))}},
  };
  for (const auto& [name, form] : cases) {
    const Bytes der = encode(form);
    const auto key = private_key_from_pkcs8_der(der);
    const auto from_pem = private_key_from_pkcs8_pem(pem_of("PRIVATE KEY", der), std::nullopt);
    EXPECT_EQ(key, std::unexpected(RsaCoreError::Malformed)) << name;
    EXPECT_EQ(from_pem, std::unexpected(RsaCoreError::Malformed)) << name;
  }
}

// The PrivateKeyInfo DER of a new key of `bits` bits; empty when none was made.
Bytes generated_key_der(int bits) {
  EVP_PKEY* generated = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (generated == nullptr) return {};
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(generated);
  unsigned char* raw = nullptr;
  const int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info, &raw) : 0;
  const Bytes der = length > 0 ? Bytes(raw, raw + length) : Bytes{};
  OPENSSL_clear_free(raw, static_cast<std::size_t>(std::max(length, 0)));
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(generated);
  return der;
}

// A PSS-SHA256 signature with a 32-byte salt needs 522 modulus bits: a
// shorter key, once read, stopped the program at its first signature.
TEST(PrivateKeyTest, KeysTooShortToSignAreRefused) {
  const std::pair<int, bool> cases[] = {{512, false}, {521, false}, {522, true}, {1024, true}};
  for (const auto& [bits, accepted] : cases) {
    const Bytes der = generated_key_der(bits);
    ASSERT_FALSE(der.empty()) << bits;

    const auto key = private_key_from_pkcs8_der(der);
    const auto from_pem = private_key_from_pkcs8_pem(pem_of("PRIVATE KEY", der), std::nullopt);
    EXPECT_EQ(key.has_value(), accepted) << bits;
    EXPECT_EQ(from_pem.has_value(), accepted) << bits;
    if (key) {
      const Bytes message = bytes_of("signée");
      EXPECT_TRUE(verify_pss_sha256(to_public_key(*key), message, sign_pss_sha256(*key, message)).has_value()) << bits;
    } else {
      EXPECT_EQ(key.error(), RsaCoreError::Malformed) << bits;
    }
  }
}

// Reading a key checks its relations by hand, fast enough for every unlock;
// an exponent of 1 or a composite factor satisfies them all the same, so a key
// brought in from outside goes through the full check once. That check also
// refuses what peers would not read or that is too weak, and says which.
TEST(PrivateKeyTest, ImportCheckRefusesKeysThatOnlyLookConsistentAndSaysWhy) {
  for (const auto& crafted : velnari_test_support::kCraftedKeys) {
    SCOPED_TRACE(std::string(crafted.name));
    const auto key = private_key_from_pkcs8_der(velnari_test_support::crafted_key_pkcs8_der(crafted.key));
    ASSERT_EQ(key.has_value(), crafted.consistent);
    if (!key) {
      EXPECT_EQ(key.error(), RsaCoreError::Malformed);
      continue;
    }
    const auto checked = check_imported_private_key(*key);
    if (crafted.refusal)
      EXPECT_EQ(checked, std::unexpected(*crafted.refusal));
    else
      EXPECT_TRUE(checked.has_value());
  }
}

TEST(PrivateKeyTest, ImportCheckTakesEverySizeFrom2048To4096Bits) {
  for (const RsaPrivateKey& key : {data_key("rsa-2048.pem"), data_key("rsa-4095.pem"), fixture(FixtureKey::Bob)})
    EXPECT_TRUE(check_imported_private_key(key).has_value()) << EVP_PKEY_get_bits(key.native());
  const auto short_key = private_key_from_pkcs8_der(generated_key_der(2047));
  ASSERT_TRUE(short_key.has_value());
  ASSERT_EQ(EVP_PKEY_get_bits(short_key->native()), 2047);
  EXPECT_EQ(check_imported_private_key(*short_key), std::unexpected(ImportRefusal::TooSmall));
}

TEST(PrivateKeyTest, PlainPemRoundTripsWithLineFeedsOnly) {
  const RsaPrivateKey key = fixture(FixtureKey::Dave);
  const auto pem = private_key_to_pkcs8_pem(key, std::nullopt);
  ASSERT_TRUE(pem.has_value());
  const std::string_view text = pem->view();
  EXPECT_TRUE(text.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_TRUE(text.ends_with("\n-----END PRIVATE KEY-----\n"));
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  // The committed fixture was written by the openssl tool: same text.
  EXPECT_EQ(text, velnari_test_support::fixture_key_pem(FixtureKey::Dave));

  const auto back = private_key_from_pkcs8_pem(text, std::nullopt);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(public_key_fingerprint(to_public_key(*back)), public_key_fingerprint(to_public_key(key)));
}

TEST(PrivateKeyTest, PlainPemReaderRefusesOtherLabels) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, fixture(FixtureKey::Alice).native(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const std::string traditional(data, static_cast<std::size_t>(BIO_get_mem_data(bio, &data)));
  BIO_free(bio);
  ASSERT_TRUE(traditional.starts_with("-----BEGIN RSA PRIVATE KEY-----"));

  const std::string inputs[] = {
      traditional,
      read_text(data_path("pkcs8-scrypt-key.pem")),
      public_key_to_pem(to_public_key(fixture(FixtureKey::Alice))),
      "pas une clé",
  };
  for (const std::string& input : inputs) {
    const auto key = private_key_from_pkcs8_pem(input, std::nullopt);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), RsaCoreError::Malformed);
    EXPECT_EQ(format_rsa_core_error(key.error()), "PEM/DER invalide ou mal formé");
  }
}

TEST(PrivateKeyTest, ToPublicKeyKeepsNoPrivateValue) {
  const RsaPublicKey key = to_public_key(fixture(FixtureKey::Alice));
  BIGNUM* d = nullptr;
  EXPECT_NE(EVP_PKEY_get_bn_param(key.native(), OSSL_PKEY_PARAM_RSA_D, &d), 1);
  BN_free(d);
}

TEST(PrivateKeyTest, CopiesShareOneKey) {
  const RsaPrivateKey original = fixture(FixtureKey::Alice);
  RsaPrivateKey copy = fixture(FixtureKey::Bob);
  copy = original;
  copy = copy;
  EXPECT_EQ(copy.native(), original.native());
  const RsaPublicKey pub = to_public_key(copy);
  RsaPublicKey pub_copy(pub);
  EXPECT_EQ(public_key_fingerprint(pub_copy), public_key_fingerprint(to_public_key(original)));
}

TEST(GenerationTest, GeneratesA4096BitTwoPrimeKeyWithExponent65537) {
  const auto key = generate_key_pair();
  ASSERT_TRUE(key.has_value());
  const RsaPublicKey pub = to_public_key(*key);
  EXPECT_EQ(modulus_bits(pub), 4096U);
  EXPECT_EQ(EVP_PKEY_get_bits(key->native()), 4096);
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key->native(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
  EXPECT_EQ(BN_get_word(e), 65537UL);
  BN_free(e);
  BIGNUM* third = nullptr;
  EXPECT_NE(EVP_PKEY_get_bn_param(key->native(), OSSL_PKEY_PARAM_RSA_FACTOR3, &third), 1);
  BN_free(third);

  const Bytes message = bytes_of("nouvelle clé");
  EXPECT_TRUE(verify_pss_sha256(pub, message, sign_pss_sha256(*key, message)).has_value());
  const auto der = private_key_to_pkcs8_der(*key);
  ASSERT_TRUE(der.has_value());
  EXPECT_TRUE(private_key_from_pkcs8_der(*der).has_value());
  EXPECT_TRUE(public_key_from_der(public_key_to_der(pub)).has_value());
}

}  // namespace
