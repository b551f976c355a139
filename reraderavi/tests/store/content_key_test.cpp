/*
 * Tests the content key, an RSA private key kept encrypted in content_key/content_key.enc with
 * public_key_reference.pem beside it naming its public key. Fixture keys are installed directly
 * with install. The tests then check loading, the error texts, creation of a fresh 4096-bit key,
 * import of an encrypted PEM, password change, and how UnlockedKey::unlock rewrites a reference
 * that names another key. A recurring marker is public_key.json: replacing the key removes it,
 * while keeping the same key leaves it. Each refusal is shown to write nothing.
 */
#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/store/keys/unlocked_key.hpp"
#include "velnari_test_support/crafted_keys.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using rsa_core::RsaPrivateKey;
using velnari_test_support::list_names;
using velnari_test_support::read_file;
using velnari_test_support::TempDir;
using velnari_test_support::write_file;

// kShort has 5 characters, below the policy's minimum of 12; the others pass.
constexpr std::string_view kPassword = "Plume-de-Hibou-Lavande-83";
constexpr std::string_view kNewPassword = "Carafe.Oblique.Tonnerre.59";
constexpr std::string_view kShort = "court";

// Returns the bytes of a file from the keys folder under VELNARI_FIXTURE_DIR as a string.
std::string fixture_text(std::string_view name) {
  auto bytes = read_file(fs::path(VELNARI_FIXTURE_DIR) / "keys" / name);
  return {bytes.begin(), bytes.end()};
}

// Parses a fixture as unencrypted PKCS#8 PEM, since no passphrase is given.
RsaPrivateKey fixture_key(std::string_view name) {
  auto key = rsa_core::private_key_from_pkcs8_pem(fixture_text(name), std::nullopt);
  EXPECT_TRUE(key.has_value());
  return *key;
}

// Keys are compared by the fingerprint of their public half, which also matches what
// load_public_key_reference returns.
rsa_core::Fingerprint fingerprint_of(const RsaPrivateKey& key) {
  return rsa_core::public_key_fingerprint(rsa_core::to_public_key(key));
}

// The same folding as the lock tests, "(succès)" or the formatted error, for any success type.
template <class T>
std::string error_text(const std::expected<T, ContentKeyError>& r) {
  return r ? std::string("(succès)") : format_content_key_error(r.error());
}

// Installs a fixture key under a password without generating anything.
void install(const fs::path& data, const RsaPrivateKey& key, std::string_view password) {
  // Writes both files directly, skipping generation and the password policy, so any password,
  // kShort included, can protect the fixture.
  auto der = rsa_core::private_key_to_pkcs8_der(key);
  ASSERT_TRUE(der.has_value());
  ASSERT_TRUE(write_content_key(data, *der, password).has_value());
  ASSERT_TRUE(write_public_key_reference(data, key).has_value());
}

TEST(ContentKey, WrittenKeyLoadsWithItsPasswordOnly) {
  TempDir dir;
  const fs::path data = dir / "donnees";
  EXPECT_FALSE(content_key_exists(data));
  // A missing key has its own message, distinct from a wrong password.
  EXPECT_EQ(error_text(load_content_key(data, kPassword)), "aucune clé de contenu n'existe");

  const RsaPrivateKey alice = fixture_key("alice.pem");
  install(data, alice, kPassword);
  EXPECT_TRUE(content_key_exists(data));
  // Installing leaves exactly the encrypted key and the reference.
  EXPECT_EQ(list_names(data / "content_key"),
            (std::vector<std::string>{"content_key.enc", "public_key_reference.pem"}));
  EXPECT_EQ(load_public_key_reference(data), fingerprint_of(alice));

  auto loaded = load_content_key(data, kPassword);
  ASSERT_TRUE(loaded.has_value()) << error_text(loaded);
  EXPECT_EQ(fingerprint_of(*loaded), fingerprint_of(alice));
  EXPECT_EQ(error_text(load_content_key(data, kNewPassword)), "mot de passe incorrect");
}

TEST(ContentKey, LoadReportsDamage) {
  TempDir dir;
  fs::create_directories(dir / "content_key");
  // This container decrypts under kPassword, but its plaintext is not a key, so the failure comes
  // from parsing, under the key-generation prefix.
  auto not_a_key = aes_core::encrypt_with_password(velnari_commun::as_bytes("pas une clé"), kPassword, 8192, 1, 1);
  ASSERT_TRUE(not_a_key.has_value());
  write_file(dir / "content_key" / "content_key.enc", *not_a_key);
  EXPECT_EQ(error_text(load_content_key(dir.path(), kPassword)),
            "génération de la clé : PEM/DER invalide ou mal formé");

  auto cut = *not_a_key;
  // Cut to 40 bytes, the container is reported as truncated rather than as a wrong password.
  cut.resize(40);
  write_file(dir / "content_key" / "content_key.enc", cut);
  EXPECT_EQ(error_text(load_content_key(dir.path(), kPassword)),
            "stockage de la clé : fichier tronqué (données manquantes)");

  fs::remove(dir / "content_key" / "content_key.enc");
  // A folder in the key file's place yields a system error under the storage prefix.
  fs::create_directory(dir / "content_key" / "content_key.enc");
  auto folder = load_content_key(dir.path(), kPassword);
  EXPECT_TRUE(error_text(folder).starts_with("stockage de la clé : erreur système : ")) << error_text(folder);
}

TEST(ContentKey, PublicKeyReferenceYieldsNoneForAnythingButAnSpkiPem) {
  TempDir dir;
  EXPECT_EQ(load_public_key_reference(dir.path()), std::nullopt);
  fs::create_directories(dir / "content_key");
  const fs::path ref = dir / "content_key" / "public_key_reference.pem";
  // Arbitrary text, non-text bytes and an empty file all give no fingerprint rather than an error.
  for (std::string_view text :
       {std::string_view("n'importe quoi"), std::string_view("\xff\xfe"), std::string_view("")}) {
    write_file(ref, text);
    EXPECT_EQ(load_public_key_reference(dir.path()), std::nullopt);
  }
  write_file(ref, fixture_text("bob.pem"));
  // A private-key PEM is refused too; only a public-key PEM counts as a reference.
  EXPECT_EQ(load_public_key_reference(dir.path()), std::nullopt);
  const RsaPrivateKey bob = fixture_key("bob.pem");
  write_file(ref, rsa_core::public_key_to_pem(rsa_core::to_public_key(bob)));
  EXPECT_EQ(load_public_key_reference(dir.path()), fingerprint_of(bob));
}

TEST(ContentKey, CreateChecksThePolicyThenReplacesTheKey) {
  TempDir dir;
  // The policy is checked before anything is written: neither refusal creates the content_key
  // folder.
  EXPECT_EQ(error_text(create_content_key(dir.path(), kPassword, kNewPassword)),
            "mot de passe ne respectant pas la politique minimale : "
            "les deux saisies du mot de passe ne correspondent pas");
  EXPECT_EQ(error_text(create_content_key(dir.path(), kShort, kShort)),
            "mot de passe ne respectant pas la politique minimale : "
            "mot de passe trop court : 5 caractère(s), minimum requis 12");
  EXPECT_FALSE(fs::exists(dir / "content_key"));

  const RsaPrivateKey alice = fixture_key("alice.pem");
  install(dir.path(), alice, kNewPassword);
  // The marker document is planted to show that creation removes it.
  write_file(dir / "content_key" / "public_key.json", std::string_view("{}"));

  auto created = create_content_key(dir.path(), kPassword, kPassword);
  ASSERT_TRUE(created.has_value()) << error_text(created);
  // A created key always has 4096 bits.
  EXPECT_EQ(rsa_core::modulus_bits(rsa_core::to_public_key(*created)), 4096u);
  // Creation replaces the installed key with a new one rather than reusing it, and rewrites the
  // reference to match.
  EXPECT_NE(fingerprint_of(*created), fingerprint_of(alice));
  EXPECT_EQ(load_public_key_reference(dir.path()), fingerprint_of(*created));
  EXPECT_FALSE(fs::exists(dir / "content_key" / "public_key.json"));
  auto loaded = load_content_key(dir.path(), kPassword);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(fingerprint_of(*loaded), fingerprint_of(*created));
}

// What a key creation or import stopped after content_key.enc leaves: the new
// key beside the reference and the own key document of the previous one.
TEST(ContentKey, UnlockRewritesAReferenceThatNamesAnotherKey) {
  const RsaPrivateKey alice = fixture_key("alice.pem");
  const RsaPrivateKey bob = fixture_key("bob.pem");
  // content_key.enc holds bob while the reference names alice or is absent; in both cases unlock
  // must rewrite the reference to bob and delete the key document, which belonged to alice.
  for (bool reference_present : {true, false}) {
    SCOPED_TRACE(reference_present ? "old reference" : "no reference");
    TempDir dir;
    install(dir.path(), alice, kPassword);
    write_file(dir / "content_key" / "public_key.json", std::string_view("{}"));
    auto der = rsa_core::private_key_to_pkcs8_der(bob).value();
    ASSERT_TRUE(write_content_key(dir.path(), der, kPassword).has_value());
    if (!reference_present) fs::remove(dir / "content_key" / "public_key_reference.pem");

    auto unlocked = UnlockedKey::unlock(dir.path(), kPassword);
    ASSERT_TRUE(unlocked.has_value()) << format_content_key_error(unlocked.error());
    EXPECT_EQ(unlocked->fingerprint(), fingerprint_of(bob));
    EXPECT_EQ(load_public_key_reference(dir.path()), fingerprint_of(bob));
    EXPECT_FALSE(fs::exists(dir / "content_key" / "public_key.json"));
  }

  // Stopped before content_key.enc was replaced: the previous key with no
  // reference, and its own key document, which stays.
  {
    TempDir dir;
    install(dir.path(), alice, kPassword);
    // A document built for alice's own key, the same key content_key.enc still holds, so unlock
    // only restores the missing reference and leaves the document byte-identical.
    velnari_test_support::IndependentSpec own;
    own.key = velnari_test_support::FixtureKey::Alice;
    const auto document = velnari_test_support::make_independent_document(own);
    write_file(dir / "content_key" / "public_key.json", document);
    fs::remove(dir / "content_key" / "public_key_reference.pem");
    auto unlocked = UnlockedKey::unlock(dir.path(), kPassword);
    ASSERT_TRUE(unlocked.has_value()) << format_content_key_error(unlocked.error());
    EXPECT_EQ(load_public_key_reference(dir.path()), fingerprint_of(alice));
    EXPECT_EQ(read_file(dir / "content_key" / "public_key.json"),
              std::vector<std::uint8_t>(document.begin(), document.end()));
  }

  // A reference that matches is left as it is, and so is the key document.
  TempDir dir;
  // When the reference already matches, unlock rewrites nothing and the document stays.
  install(dir.path(), alice, kPassword);
  write_file(dir / "content_key" / "public_key.json", std::string_view("{}"));
  const auto reference = read_file(dir / "content_key" / "public_key_reference.pem");
  ASSERT_TRUE(UnlockedKey::unlock(dir.path(), kPassword).has_value());
  EXPECT_EQ(read_file(dir / "content_key" / "public_key_reference.pem"), reference);
  EXPECT_TRUE(fs::exists(dir / "content_key" / "public_key.json"));
}

TEST(ContentKey, ExportedKeyImportsWithItsPasswordOnly) {
  // Exported from one installation as the private-key export does, under a key
  // password that the policy would refuse: the import accepts it.
  TempDir origin;
  const RsaPrivateKey bob = fixture_key("bob.pem");
  // The key is installed under kShort, a password the policy refuses, and exported under it as an
  // encrypted PEM.
  install(origin.path(), bob, kShort);
  auto unlocked = load_content_key(origin.path(), kShort);
  ASSERT_TRUE(unlocked.has_value());
  auto exported = rsa_core::private_key_to_pkcs8_pem(*unlocked, kShort);
  ASSERT_TRUE(exported.has_value());
  const std::string pem(exported->view());

  TempDir dir;
  // A wrong password and an unencrypted PEM (bob.pem, which fixture_key parses with no passphrase)
  // both give the same refusal.
  EXPECT_EQ(error_text(import_private_key(dir.path(), pem, "mauvais")),
            "fichier importé invalide ou mot de passe incorrect");
  EXPECT_EQ(error_text(import_private_key(dir.path(), fixture_text("bob.pem"), kShort)),
            "fichier importé invalide ou mot de passe incorrect");
  // Failed imports create nothing.
  EXPECT_FALSE(fs::exists(dir / "content_key"));

  install(dir.path(), fixture_key("alice.pem"), kPassword);
  write_file(dir / "content_key" / "public_key.json", std::string_view("{}"));
  // Import replaces alice with bob, rewrites the reference and deletes the key document.
  auto imported = import_private_key(dir.path(), pem, kShort);
  ASSERT_TRUE(imported.has_value()) << error_text(imported);
  EXPECT_EQ(fingerprint_of(*imported), fingerprint_of(bob));
  EXPECT_EQ(load_public_key_reference(dir.path()), fingerprint_of(bob));
  EXPECT_FALSE(fs::exists(dir / "content_key" / "public_key.json"));
  auto loaded = load_content_key(dir.path(), kShort);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(fingerprint_of(*loaded), fingerprint_of(bob));
  // After the import, the stored key opens only with the import's password, kShort, not with the
  // one alice was installed under.
  EXPECT_EQ(error_text(load_content_key(dir.path(), kPassword)), "mot de passe incorrect");
}

// Reading a key checks its relations by hand, as every unlock does; an import
// refuses besides what only the full check finds, what peers cannot read and
// what is too short, and says which. Each refusal writes nothing.
TEST(ContentKey, ImportRefusesUnsafeKeysAndSaysWhy) {
  using velnari_test_support::CraftedKey;
  // Crafted keys without an entry in refusals are expected to fail with this generic message.
  const std::string unreadable = "fichier importé invalide ou mot de passe incorrect";
  // Keys that parse but break a rule get a specific message saying which rule.
  const std::map<CraftedKey, std::string> refusals = {
      {CraftedKey::ExponentOne, "fichier importé refusé : l'exposant public de cette clé privée n'est pas accepté (il "
                                "doit être impair, de 3 à 2^33−1)"},
      {CraftedKey::ExponentTooLarge, "fichier importé refusé : l'exposant public de cette clé privée n'est pas accepté "
                                     "(il doit être impair, de 3 à 2^33−1)"},
      {CraftedKey::CompositeFactor,
       "fichier importé refusé : les facteurs premiers de cette clé privée sont invalides"},
      {CraftedKey::TooShort, "fichier importé refusé : cette clé privée est trop courte (moins de 2048 bits)"},
      {CraftedKey::TooLong,
       "fichier importé refusé : cette clé privée est trop longue pour vos correspondants (plus de 4096 bits)"},
  };
  // Each crafted key is imported over an installed bob. Sound is the only success and must turn
  // out to be alice's key. The others get their listed or generic message, with kind UnsafeImport
  // when the crafted key is consistent and InvalidImport otherwise.
  for (const auto& crafted : velnari_test_support::kCraftedKeys) {
    SCOPED_TRACE(std::string(crafted.name));
    TempDir dir;
    install(dir.path(), fixture_key("bob.pem"), kPassword);
    write_file(dir / "content_key" / "public_key.json", std::string_view("{}"));
    const auto before = read_file(dir / "content_key" / "content_key.enc");
    const std::string pem = velnari_test_support::crafted_key_encrypted_pem(crafted.key, kShort);
    auto imported = import_private_key(dir.path(), pem, kShort);
    if (crafted.key == CraftedKey::Sound) {
      ASSERT_TRUE(imported.has_value()) << error_text(imported);
      EXPECT_EQ(fingerprint_of(*imported), fingerprint_of(fixture_key("alice.pem")));
      continue;
    }
    const auto refusal = refusals.find(crafted.key);
    EXPECT_EQ(error_text(imported), refusal != refusals.end() ? refusal->second : unreadable);
    if (!imported) {
      EXPECT_EQ(imported.error().kind,
                crafted.consistent ? ContentKeyError::Kind::UnsafeImport : ContentKeyError::Kind::InvalidImport);
    }
    // Every refusal leaves the key file, the reference and the key document as they were.
    EXPECT_EQ(read_file(dir / "content_key" / "content_key.enc"), before);
    EXPECT_EQ(load_public_key_reference(dir.path()), fingerprint_of(fixture_key("bob.pem")));
    EXPECT_TRUE(fs::exists(dir / "content_key" / "public_key.json"));
  }
}

TEST(ContentKey, ChangePassword) {
  TempDir dir;
  const RsaPrivateKey alice = fixture_key("alice.pem");
  // Changing a password with no key installed reports the missing key.
  EXPECT_EQ(error_text(change_key_password(dir.path(), kPassword, kNewPassword, kNewPassword)),
            "aucune clé de contenu n'existe");
  install(dir.path(), alice, kPassword);
  write_file(dir / "content_key" / "public_key.json", std::string_view("{}"));
  const auto before = read_file(dir / "content_key" / "content_key.enc");

  // The current password is checked first: kShort would fail the policy, yet the error is the
  // wrong password.
  EXPECT_EQ(error_text(change_key_password(dir.path(), kNewPassword, kShort, kShort)), "mot de passe incorrect");
  EXPECT_EQ(error_text(change_key_password(dir.path(), kPassword, kShort, kShort)),
            "mot de passe ne respectant pas la politique minimale : "
            "mot de passe trop court : 5 caractère(s), minimum requis 12");
  // Neither refusal rewrote the encrypted key.
  EXPECT_EQ(read_file(dir / "content_key" / "content_key.enc"), before);

  ASSERT_TRUE(change_key_password(dir.path(), kPassword, kNewPassword, kNewPassword).has_value());
  EXPECT_EQ(error_text(load_content_key(dir.path(), kPassword)), "mot de passe incorrect");
  auto loaded = load_content_key(dir.path(), kNewPassword);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(fingerprint_of(*loaded), fingerprint_of(alice));
  // Only the key's encryption changes: the reference still names alice, and the key document stays
  // because the key is the same.
  EXPECT_EQ(load_public_key_reference(dir.path()), fingerprint_of(alice));
  EXPECT_TRUE(fs::exists(dir / "content_key" / "public_key.json"));
  EXPECT_EQ(list_names(dir / "content_key"),
            (std::vector<std::string>{"content_key.enc", "public_key.json", "public_key_reference.pem"}));
}

}  // namespace
}  // namespace reraderavi
