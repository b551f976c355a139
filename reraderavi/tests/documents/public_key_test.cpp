#include "reraderavi/documents/public_key.hpp"
#include "reraderavi/store/keys/own_key.hpp"

#include "reraderavi/store/keys/content_key.hpp"
#include "rsa_core/sign.hpp"
#include "rsa_keystore/transcript.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace reraderavi {
namespace {

namespace ts = velnari_test_support;

TEST(DocumentErrorText, EveryVariant) {
  EXPECT_EQ(format_document_error(DocumentError::wrong_key_password()),
            "mot de passe de la clé de chiffrement incorrect");
  EXPECT_EQ(format_document_error(DocumentError::names_required()), "prénom et nom requis");
  EXPECT_EQ(format_document_error(DocumentError::role_required()), "rôle requis");
  EXPECT_EQ(format_document_error(DocumentError::signature(rsa_core::RsaCoreError::Malformed)),
            "erreur de signature : PEM/DER invalide ou mal formé");
}

TEST(FirstChars, CountsScalarValues) {
  EXPECT_EQ(first_chars("abc", 80), "abc");
  EXPECT_EQ(first_chars("abc", 3), "abc");
  EXPECT_EQ(first_chars("abc", 0), "");
  EXPECT_EQ(first_chars("", 5), "");
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "é";
  const std::string cut = first_chars(hundred, 80);
  EXPECT_EQ(cut.size(), 160u);
  EXPECT_EQ(cut, hundred.substr(0, 160));
  EXPECT_EQ(first_chars("a\xf0\x9f\x94\x92"
                        "b",
                        2),
            "a\xf0\x9f\x94\x92");
  EXPECT_EQ(first_chars("  x ", 2), "  ");  // nothing trimmed
}

TEST(StripDashes, OnlyHyphenMinus) {
  EXPECT_EQ(strip_dashes("d85f18b2-f605-42a3"), "d85f18b2f60542a3");
  EXPECT_EQ(strip_dashes("---"), "");
  EXPECT_EQ(strip_dashes("a\u2010b\u2212c-d"), "a\u2010b\u2212cd");
}

TEST(DocumentId, NewIdentifierForm) {
  std::set<std::string> seen;
  for (int round = 0; round < 20; ++round) {
    const std::string id = new_document_id();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t i = 0; i < id.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        EXPECT_EQ(id[i], '-') << id;
      } else {
        EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
      }
    }
    ASSERT_TRUE(parse_document_id(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(DocumentId, Parsing) {
  const DocumentId expected = {0xd8, 0x5f, 0x18, 0xb2, 0xf6, 0x05, 0x42, 0xa3,
                               0x90, 0x72, 0xbb, 0xd3, 0x73, 0x15, 0x15, 0xbb};
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"d85f18b2-f605-42a3-9072-bbd3731515bb", true},
      {"D85F18B2-F605-42A3-9072-BBD3731515BB", true},
      {"d85f18b2f60542a39072bbd3731515bb", true},
      {"-d8-5f18b2f60542a39072bbd3731515bb--", true},
      {"d85f18b2-f605-42a3-9072-bbd3731515b", false},    // 31 digits
      {"d85f18b2-f605-42a3-9072-bbd3731515bb0", false},  // 33 digits
      {"g85f18b2-f605-42a3-9072-bbd3731515bb", false},
      {"d85f18b2 f605-42a3-9072-bbd3731515b", false},
      {"d85f18b2-f605-42a3-9072-bbd3731515\xc3\xa9", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto id = parse_document_id(c.text);
    EXPECT_EQ(id.has_value(), c.ok) << c.text;
    if (id) {
      EXPECT_EQ(*id, expected) << c.text;
    }
  }
}

const char* kOwnDocument = R"({
  "document_id": "1d61c5e5-cde6-43f5-970d-541d5af4eac6",
  "schema_version": 1,
  "document_type": "cle_utilisateur_independant",
  "signature_algorithm": "RSA-PSS-SHA256",
  "created_at": 1700000200,
  "os": "linux",
  "version_velnari_aes_core": "2.1.0",
  "version_velnari_rsa_core": "1.2.0",
  "version_velnari_rsa_enveloppe": "1.1.0",
  "version_velnari_rsa_keystore": "1.2.0",
  "identity": {"firstname": "Lucie", "lastname": "Bernard"},
  "role": "Consultante",
  "key_public_format": "SPKI-DER-base64",
  "key_public": "bm90IGEga2V5",
  "date": {"start": 1, "end": 2},
  "user_signature": "bm90IGEgc2lnbmF0dXJl"
})";

TEST(OwnIdentity, ReadsNamesWithoutVerifying) {
  ts::TempDir data;
  EXPECT_FALSE(load_own_identity(data.path()));
  std::filesystem::create_directories(content_key_dir(data.path()));
  const auto file = content_key_dir(data.path()) / "public_key.json";

  ts::write_file(file, std::string_view(kOwnDocument));
  EXPECT_EQ(load_own_identity(data.path()), (Identity{"Lucie", "Bernard"}));

  std::string without_date = kOwnDocument;
  without_date.replace(without_date.find("\"date\""), std::string_view(R"("date": {"start": 1, "end": 2},)").size(),
                       "");
  ts::write_file(file, without_date);
  EXPECT_FALSE(load_own_identity(data.path()));

  std::string wrong_type = kOwnDocument;
  wrong_type.replace(wrong_type.find("\"linux\""), 7, "7");
  ts::write_file(file, wrong_type);
  EXPECT_FALSE(load_own_identity(data.path()));
}

TEST(SignatureRequest, InputsCheckedBeforeTheKeyFile) {
  ts::TempDir data;  // no key file at all
  struct Case {
    const char* first;
    const char* last;
    const char* role;
    DocumentError expected;
  };
  const Case cases[] = {
      {"   ", "Dupont", "Comptable", DocumentError::names_required()},
      {"Jean", "", "Comptable", DocumentError::names_required()},
      {"Jean", "\u00a0\u2003", "Comptable", DocumentError::names_required()},
      {" ", " ", "\t", DocumentError::names_required()},
      {"Jean", "Dupont", "\t", DocumentError::role_required()},
      {"Jean", "Dupont", "", DocumentError::role_required()},
      {"Jean", "Dupont", "Comptable", DocumentError::wrong_key_password()},
  };
  for (const auto& c : cases) {
    auto request = build_signature_request(data.path(), "mauvais", c.first, c.last, c.role);
    ASSERT_FALSE(request) << c.first << "/" << c.last << "/" << c.role;
    EXPECT_EQ(request.error(), c.expected) << c.first << "/" << c.last << "/" << c.role;
  }
}

TEST(PrivateKeyExport, NoKeyFileIsWrongPassword) {
  ts::TempDir data;
  auto pem = export_private_key_pem(data.path(), "x");
  ASSERT_FALSE(pem);
  EXPECT_EQ(pem.error(), DocumentError::wrong_key_password());
}

constexpr std::string_view kPassword = "Mot de passe de la clé 2024 !";

// A data folder holding Alice's fixture key under kPassword.
class KeyFolder {
 public:
  KeyFolder() {
    auto der = rsa_core::private_key_to_pkcs8_der(ts::fixture_private_key(ts::FixtureKey::Alice));
    EXPECT_TRUE(der);
    EXPECT_TRUE(write_content_key(data_.path(), *der, kPassword));
  }
  const std::filesystem::path& path() const { return data_.path(); }

 private:
  ts::TempDir data_;
};

std::string expected_request_text(const nlohmann::json& got) {
  return "{\n"
         "  \"created_at\": " +
         std::to_string(got["created_at"].get<std::int64_t>()) +
         ",\n"
         "  \"document_id\": \"" +
         got["document_id"].get<std::string>() +
         "\",\n"
         "  \"document_type\": \"cle_utilisateur_organisation\",\n"
         "  \"identity\": {\n"
         "    \"firstname\": \" Élodie \",\n"
         "    \"lastname\": \"Müller\"\n"
         "  },\n"
         "  \"key_public\": \"" +
         got["key_public"].get<std::string>() +
         "\",\n"
         "  \"key_public_format\": \"SPKI-DER-base64\",\n"
         "  \"organisation\": \"\",\n"
         "  \"os\": \"linux\",\n"
         "  \"role\": \"Juriste \\\"senior\\\"\\tà Lyon\",\n"
         "  \"schema_version\": 1,\n"
         "  \"signature_algorithm\": \"RSA-PSS-SHA256\",\n"
         "  \"user_signature\": \"" +
         got["user_signature"].get<std::string>() +
         "\",\n"
         "  \"version_velnari_aes_core\": \"2.1.0\",\n"
         "  \"version_velnari_rsa_core\": \"1.2.0\",\n"
         "  \"version_velnari_rsa_enveloppe\": \"1.1.0\",\n"
         "  \"version_velnari_rsa_keystore\": \"1.2.0\"\n"
         "}";
}

TEST(SignatureRequest, ExactTextSignedByTheKey) {
  KeyFolder data;
  const std::string role = "Juriste \"senior\"\tà Lyon";
  const std::int64_t before = now_unix_seconds();
  auto request = build_signature_request(data.path(), kPassword, " Élodie ", "Müller", role);
  ASSERT_TRUE(request) << format_document_error(request.error());
  const auto got = nlohmann::json::parse(*request);
  EXPECT_EQ(got.size(), 16u);
  EXPECT_EQ(*request, expected_request_text(got));
  EXPECT_GE(got["created_at"].get<std::int64_t>(), before);

  const auto public_key = ts::fixture_public_key(ts::FixtureKey::Alice);
  const auto der = rsa_core::public_key_to_der(public_key);
  EXPECT_EQ(velnari_commun::base64_decode(got["key_public"].get<std::string>()), der);

  // The member's transcript with the names and role as given and an empty organisation.
  rsa_keystore::KeyRecord record = ts::key_record(got["document_id"].get<std::string>(),
                                                  got["created_at"].get<std::int64_t>(), " Élodie ", "Müller", {0, 0});
  record.role = role;
  auto signature = velnari_commun::base64_decode(got["user_signature"].get<std::string>());
  ASSERT_TRUE(signature);
  EXPECT_TRUE(rsa_core::verify_pss_sha256(public_key, rsa_keystore::org_user_transcript(record, der), *signature));
  record.organisation = " ";
  EXPECT_FALSE(rsa_core::verify_pss_sha256(public_key, rsa_keystore::org_user_transcript(record, der), *signature));

  // Not a member certificate: no window, no administrator keys.
  EXPECT_FALSE(read_org_user_final_doc(*request));
}

TEST(SignatureRequest, EachRequestIsNew) {
  KeyFolder data;
  auto first = build_signature_request(data.path(), kPassword, "Jean", "Dupont", "Comptable");
  auto second = build_signature_request(data.path(), kPassword, "Jean", "Dupont", "Comptable");
  ASSERT_TRUE(first && second);
  const auto a = nlohmann::json::parse(*first);
  const auto b = nlohmann::json::parse(*second);
  EXPECT_NE(a["document_id"], b["document_id"]);
  EXPECT_NE(a["user_signature"], b["user_signature"]);

  auto wrong = build_signature_request(data.path(), "pas le bon", "Jean", "Dupont", "Comptable");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), DocumentError::wrong_key_password());
}

TEST(PrivateKeyExport, ReopensWithTheKeyPassword) {
  KeyFolder data;
  auto wrong = export_private_key_pem(data.path(), "pas le bon");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), DocumentError::wrong_key_password());

  auto pem = export_private_key_pem(data.path(), kPassword);
  ASSERT_TRUE(pem) << format_document_error(pem.error());
  EXPECT_TRUE(pem->starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
  EXPECT_TRUE(pem->ends_with("-----END ENCRYPTED PRIVATE KEY-----\n"));
  EXPECT_EQ(pem->find('\r'), std::string::npos);

  auto reopened = rsa_core::private_key_from_pkcs8_pem(*pem, kPassword);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(rsa_core::public_key_fingerprint(rsa_core::to_public_key(*reopened)),
            ts::fixture_fingerprint(ts::FixtureKey::Alice));
  EXPECT_FALSE(rsa_core::private_key_from_pkcs8_pem(*pem, std::nullopt));
}

}  // namespace
}  // namespace reraderavi
