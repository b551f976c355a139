#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>

#include "rsa_core/keys.hpp"
#include "support.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_commun/hex.hpp"

namespace {

using namespace rsa_core;
using namespace rsa_core_test;
using velnari_test_support::FixtureKey;
using velnari_test_support::TempDir;

struct VectorCase {
  std::string file;
  std::string password;
  std::string fingerprint_hex;
};

VectorCase vector_case() {
  std::istringstream tsv(read_text(data_path("pkcs8-scrypt-cases.tsv")));
  std::string header;
  std::getline(tsv, header);
  VectorCase c;
  std::getline(tsv, c.file, '\t');
  std::getline(tsv, c.password, '\t');
  std::getline(tsv, c.fingerprint_hex);
  return c;
}

std::string fingerprint_hex(const RsaPrivateKey& key) {
  return velnari_commun::hex_lower(public_key_fingerprint(to_public_key(key)));
}

void expect_wrong_password(const std::expected<RsaPrivateKey, RsaCoreError>& result, const std::string& what) {
  ASSERT_FALSE(result.has_value()) << what;
  EXPECT_EQ(result.error(), RsaCoreError::WrongPassword) << what;
  EXPECT_EQ(format_rsa_core_error(result.error()), "mot de passe incorrect ou PKCS#8 chiffré corrompu");
}

TEST(EncryptedPkcs8VectorTest, OpensWithItsPasswordToTheGivenFingerprint) {
  const VectorCase c = vector_case();
  ASSERT_EQ(c.file, "key.pem");
  const auto key = private_key_from_pkcs8_pem(read_text(data_path("pkcs8-scrypt-key.pem")), c.password);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(fingerprint_hex(*key), c.fingerprint_hex);
  EXPECT_EQ(modulus_bits(to_public_key(*key)), 4096U);
}

TEST(EncryptedPkcs8VectorTest, FailsWithAnyOtherPassword) {
  const VectorCase c = vector_case();
  const std::string pem = read_text(data_path("pkcs8-scrypt-key.pem"));
  std::string decomposed = c.password;  // "é" as "e" + combining acute: no normalisation happens
  decomposed.replace(decomposed.find("\xC3\xA9"), 2, "e\xCC\x81");
  const std::string others[] = {"", "clé privée : mot de passe 2026", c.password + " ", decomposed};
  for (const std::string& password : others) expect_wrong_password(private_key_from_pkcs8_pem(pem, password), password);
}

TEST(EncryptedPkcs8Test, RoundTripsWithThePasswordOnly) {
  const RsaPrivateKey key = fixture(FixtureKey::Alice);
  const std::string password = "Export : ma clé 2026 !";
  const auto first = private_key_to_pkcs8_pem(key, password);
  const auto second = private_key_to_pkcs8_pem(key, password);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(first->view(), second->view());  // fresh salt and IV each time

  const std::string_view text = first->view();
  EXPECT_TRUE(text.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
  EXPECT_TRUE(text.ends_with("\n-----END ENCRYPTED PRIVATE KEY-----\n"));
  EXPECT_EQ(text.find('\r'), std::string_view::npos);

  const auto back = private_key_from_pkcs8_pem(text, password);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(fingerprint_hex(*back), fingerprint_hex(key));
  expect_wrong_password(private_key_from_pkcs8_pem(text, "Export : ma clé 2026"), "wrong");

  const auto without = private_key_from_pkcs8_pem(text, std::nullopt);
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error(), RsaCoreError::Malformed);
}

TEST(EncryptedPkcs8Test, AnEmptyPasswordStillEncrypts) {
  const RsaPrivateKey key = fixture(FixtureKey::Bob);
  const auto pem = private_key_to_pkcs8_pem(key, std::string_view{});
  ASSERT_TRUE(pem.has_value());
  EXPECT_TRUE(pem->view().starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
  const auto back = private_key_from_pkcs8_pem(pem->view(), std::string_view{});
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(fingerprint_hex(*back), fingerprint_hex(key));
}

TEST(EncryptedPkcs8Test, PlainOrDamagedInputWithAPasswordIsWrongPassword) {
  const std::string vector_pem = read_text(data_path("pkcs8-scrypt-key.pem"));
  const std::string password = vector_case().password;

  std::string flipped_body = vector_pem;  // one base64 character inside the ciphertext
  const std::size_t middle = flipped_body.size() / 2;
  flipped_body[middle] = flipped_body[middle] == 'A' ? 'B' : 'A';
  std::string cut_short = vector_pem;  // drop the last full line of base64 before the footer
  const std::size_t footer = cut_short.find("-----END");
  const std::size_t last_line = cut_short.rfind('\n', footer - 2);
  cut_short.erase(last_line + 1, footer - last_line - 1);

  const std::pair<const char*, std::string> cases[] = {
      {"plain PKCS#8", velnari_test_support::fixture_key_pem(FixtureKey::Alice)},
      {"flipped ciphertext", flipped_body},
      {"cut short", cut_short},
      {"public key", public_key_to_pem(to_public_key(fixture(FixtureKey::Alice)))},
      {"no PEM", "pas une clé"},
  };
  for (const auto& [name, pem] : cases) expect_wrong_password(private_key_from_pkcs8_pem(pem, password), name);
}

// --- the same structure as seen by the openssl command-line tool ---

std::vector<std::string> hex_dumps(const std::string& asn1parse_output) {
  std::vector<std::string> dumps;
  std::istringstream lines(asn1parse_output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("[HEX DUMP]:");
    if (at == std::string::npos) continue;
    std::string hex = line.substr(at + 11);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char ch) { return std::tolower(ch); });
    dumps.push_back(hex);
  }
  return dumps;
}

std::string strip_colons_lower(std::string text) {
  std::string out;
  for (const unsigned char ch : text) {
    if (std::isxdigit(ch)) out.push_back(static_cast<char>(std::tolower(ch)));
  }
  return out;
}

TEST(EncryptedPkcs8OpensslTest, StructureIsPbes2ScryptAes256Cbc) {
  TempDir dir;
  const auto pem = private_key_to_pkcs8_pem(fixture(FixtureKey::Alice), "motdepasse-export");
  ASSERT_TRUE(pem.has_value());
  velnari_test_support::write_file(dir / "key.pem", pem->view());
  const CommandResult parsed = run("openssl asn1parse -in " + quote(dir / "key.pem"));
  ASSERT_EQ(parsed.status, 0) << parsed.output;
  const std::string& out = parsed.output;

  // The expected sequence of objects, from the outer SEQUENCE to the ciphertext.
  const char* expected[] = {":PBES2",
                            ":scrypt",
                            "OCTET STRING",
                            "INTEGER           :020000",
                            "INTEGER           :08",
                            "INTEGER           :01",
                            ":aes-256-cbc",
                            "OCTET STRING",
                            "OCTET STRING"};
  std::size_t at = 0;
  for (const char* item : expected) {
    at = out.find(item, at);
    ASSERT_NE(at, std::string::npos) << item << "\n" << out;
    at += std::string_view(item).size();
  }
  const std::vector<std::string> dumps = hex_dumps(out);
  ASSERT_EQ(dumps.size(), 3U) << out;
  EXPECT_EQ(dumps[0].size(), 32U);  // 16-byte salt
  EXPECT_EQ(dumps[1].size(), 32U);  // 16-byte IV
  EXPECT_EQ(dumps[2].size() % 32, 0U);
  // No optional keyLength: exactly three INTEGERs (N, r, p).
  std::size_t integers = 0;
  for (std::size_t pos = 0; (pos = out.find("prim: INTEGER", pos)) != std::string::npos; ++pos) ++integers;
  EXPECT_EQ(integers, 3U);
}

// The tool's PKCS#8 reader refuses N = 2^17 by its 32 MiB cap, so the test
// decrypts by hand with the tool's own scrypt and AES-256-CBC.
TEST(EncryptedPkcs8OpensslTest, ToolDerivesDecryptsAndReadsWhatWeWrite) {
  TempDir dir;
  const RsaPrivateKey key = fixture(FixtureKey::Carol);
  const std::string password = "motdepasse-export";
  const auto pem = private_key_to_pkcs8_pem(key, password);
  ASSERT_TRUE(pem.has_value());
  velnari_test_support::write_file(dir / "key.pem", pem->view());
  const CommandResult parsed = run("openssl asn1parse -in " + quote(dir / "key.pem"));
  ASSERT_EQ(parsed.status, 0) << parsed.output;
  const std::vector<std::string> dumps = hex_dumps(parsed.output);
  ASSERT_EQ(dumps.size(), 3U);
  const auto ciphertext = velnari_commun::hex_lower_decode(dumps[2]);
  ASSERT_TRUE(ciphertext.has_value());
  velnari_test_support::write_file(dir / "ct.bin", *ciphertext);

  const CommandResult kdf = run("openssl kdf -keylen 32 -kdfopt pass:" + password + " -kdfopt hexsalt:" + dumps[0] +
                                " -kdfopt n:131072 -kdfopt r:8 -kdfopt p:1 -kdfopt maxmem_bytes:268435456 SCRYPT");
  ASSERT_EQ(kdf.status, 0) << kdf.output;
  const std::string aes_key = strip_colons_lower(kdf.output);
  ASSERT_EQ(aes_key.size(), 64U);
  const CommandResult dec = run("openssl enc -d -aes-256-cbc -K " + aes_key + " -iv " + dumps[1] + " -in " +
                                quote(dir / "ct.bin") + " -out " + quote(dir / "p8.der"));
  ASSERT_EQ(dec.status, 0) << dec.output;
  const CommandResult pub = run("openssl pkey -inform DER -in " + quote(dir / "p8.der") +
                                " -pubout -outform DER -out " + quote(dir / "pub.der"));
  ASSERT_EQ(pub.status, 0) << pub.output;
  EXPECT_EQ(velnari_test_support::read_file(dir / "pub.der"), public_key_to_der(to_public_key(key)));
}

TEST(EncryptedPkcs8OpensslTest, ReadsWhatTheToolWrites) {
  TempDir dir;
  const RsaPrivateKey key = fixture(FixtureKey::Dave);
  const std::string password = "motdepasse-outil";
  const std::string in = quote(velnari_test_support::fixture_key_path(FixtureKey::Dave));
  struct Case {
    const char* name;
    const char* options;
    bool accepted;
  };
  const Case cases[] = {
      {"scrypt N = 2^14", "-scrypt", true},
      {"PBKDF2 AES-256-CBC", "-v2 aes-256-cbc", true},
      {"scrypt work above the written parameters", "-scrypt -scrypt_p 16", false},
      {"PBKDF2, 1,000,000 iterations", "-v2 aes-256-cbc -iter 1000000", true},
      {"PBKDF2, one iteration above the bound", "-v2 aes-256-cbc -iter 10000001", false},
  };
  for (const Case& c : cases) {
    const CommandResult made = run(std::string("openssl pkcs8 -topk8 ") + c.options + " -in " + in +
                                   " -passout pass:" + password + " -out " + quote(dir / "tool.pem"));
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string pem = read_text(dir / "tool.pem");
    const auto read = private_key_from_pkcs8_pem(pem, password);
    EXPECT_EQ(read.has_value(), c.accepted) << c.name;
    if (read) {
      EXPECT_EQ(fingerprint_hex(*read), fingerprint_hex(key)) << c.name;
    }
    if (c.accepted) expect_wrong_password(private_key_from_pkcs8_pem(pem, "autre"), c.name);
  }
}

// Hand-made EncryptedPrivateKeyInfo documents with odd PBES2 parameters: each
// must be refused as a wrong password, none may crash the reader. `kdf` is the
// key derivation's AlgorithmIdentifier as the section [kdfalg] and those it names.
std::string crafted_document_pem(const TempDir& dir, const std::string& kdf, const std::string& encryption) {
  const std::string conf =
      "asn1=SEQUENCE:epki\n"
      "[epki]\nalg=SEQUENCE:pbes2alg\ndata=FORMAT:HEX,OCTETSTRING:00112233445566778899aabbccddeeff\n"
      "[pbes2alg]\noid=OID:1.2.840.113549.1.5.13\nparams=SEQUENCE:pbes2params\n"
      "[pbes2params]\nkdf=SEQUENCE:kdfalg\nenc=SEQUENCE:encalg\n" +
      kdf + "[encalg]\n" + encryption;
  velnari_test_support::write_file(dir / "doc.cnf", conf);
  const CommandResult made =
      run("openssl asn1parse -genconf " + quote(dir / "doc.cnf") + " -noout -out " + quote(dir / "doc.der"));
  EXPECT_EQ(made.status, 0) << made.output;
  const std::string b64 = velnari_commun::base64_encode(velnari_test_support::read_file(dir / "doc.der"));
  std::string pem = "-----BEGIN ENCRYPTED PRIVATE KEY-----\n";
  for (std::size_t at = 0; at < b64.size(); at += 64) pem += b64.substr(at, 64) + "\n";
  return pem + "-----END ENCRYPTED PRIVATE KEY-----\n";
}

// scrypt with `kdf_params` (n, r, p and optional keylen lines) and a fixed salt.
std::string crafted_pem(const TempDir& dir, const std::string& kdf_params, const std::string& encryption) {
  return crafted_document_pem(dir,
                              "[kdfalg]\noid=OID:1.3.6.1.4.1.11591.4.11\nparams=SEQUENCE:scryptparams\n"
                              "[scryptparams]\nsalt=FORMAT:HEX,OCTETSTRING:000102030405060708090a0b0c0d0e0f\n" +
                                  kdf_params,
                              encryption);
}

// The iteration count is the file's: one beyond the bound is refused before
// any derivation (2^31 iterations would take a quarter of an hour).
TEST(EncryptedPkcs8Test, Pbkdf2CountsBeyondTheBoundAreRefusedAtOnce) {
  TempDir dir;
  const std::string aes_iv =
      "oid=OID:2.16.840.1.101.3.4.1.42\niv=FORMAT:HEX,OCTETSTRING:000102030405060708090a0b0c0d0e0f\n";
  const char* const counts[] = {"10000001", "2147483647", "9223372036854775807", "0x10000000000000000", "-1"};
  for (const char* count : counts) {
    const std::string pem = crafted_document_pem(
        dir,
        std::string("[kdfalg]\noid=OID:1.2.840.113549.1.5.12\nparams=SEQUENCE:pbkdf2params\n"
                    "[pbkdf2params]\nsalt=FORMAT:HEX,OCTETSTRING:000102030405060708090a0b0c0d0e0f\niter=INTEGER:") +
            count + "\n",
        aes_iv);
    const auto start = std::chrono::steady_clock::now();
    expect_wrong_password(private_key_from_pkcs8_pem(pem, "x"), count);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 1.0) << count;
  }
}

TEST(EncryptedPkcs8Test, OddPbes2ParametersAreRefusedSafely) {
  TempDir dir;
  const std::string small = "n=INTEGER:1024\nr=INTEGER:8\np=INTEGER:1\n";
  const std::string aes_iv =
      "oid=OID:2.16.840.1.101.3.4.1.42\niv=FORMAT:HEX,OCTETSTRING:000102030405060708090a0b0c0d0e0f\n";
  struct Case {
    const char* name;
    std::string kdf;
    std::string encryption;
  };
  const Case cases[] = {
      {"control: well formed, wrong content", small, aes_iv},
      {"no IV", small, "oid=OID:2.16.840.1.101.3.4.1.42\n"},
      {"short IV", small, "oid=OID:2.16.840.1.101.3.4.1.42\niv=FORMAT:HEX,OCTETSTRING:0001\n"},
      {"N = 2^18", "n=INTEGER:262144\nr=INTEGER:8\np=INTEGER:1\n", aes_iv},
      {"N not a power of two", "n=INTEGER:1000\nr=INTEGER:8\np=INTEGER:1\n", aes_iv},
      {"r = 0", "n=INTEGER:1024\nr=INTEGER:0\np=INTEGER:1\n", aes_iv},
      {"huge N", "n=INTEGER:0x10000000000000000\nr=INTEGER:8\np=INTEGER:1\n", aes_iv},
      {"key length 16", small + "keylen=INTEGER:16\n", aes_iv},
      {"GCM cipher", small, "oid=OID:2.16.840.1.101.3.4.1.46\niv=FORMAT:HEX,OCTETSTRING:000102030405060708090a0b\n"},
  };
  for (const Case& c : cases) {
    expect_wrong_password(private_key_from_pkcs8_pem(crafted_pem(dir, c.kdf, c.encryption), "x"), c.name);
  }
}

}  // namespace
