/*
 * Tests the server info document in two stages. parse_server_info turns bytes into a document and
 * reports any badly shaped input as Unreadable. verify_server_info then checks that document
 * against an admin public key and yields a VerifiedServerInfo. The fixture builds a document
 * signed with the Admin1 fixture key, and most tests change one field and check which error comes
 * back. Together the tests fix the signed byte layout and the order of the checks: the type comes
 * before the signature, and the date window and connection text are judged only once the signature
 * holds.
 */
#include "reraderavi_protocole/server_info.hpp"

#include "rsa_core/keys.hpp"
#include "velnari_commun/hex.hpp"
#include "velnari_commun/json.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_test_support/fixture_documents.hpp"

#include <gtest/gtest.h>

namespace reraderavi_protocole {
namespace {

namespace ts = velnari_test_support;
using velnari_commun::json::Json;
using Kind = ServerInfoError::Kind;

const std::string kDocumentId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const std::string kUserId = "00010203-0405-0607-0809-0a0b0c0d0e0f";
const std::string kConnection = R"({"type":"http","url":"https://messagerie.example.org","tls_pins":[]})";

class ServerInfo : public ::testing::Test {
 protected:
  // A document signed by Admin1 over its own fields, created before 1970.
  Json signed_document(std::string label = "Serveur de l'équipe", std::string connection = kConnection,
                       std::int64_t start = 1000, std::int64_t end = 2000) const {
    return ts::server_info_json({.document_id = kDocumentId,
                                 .created_at = -5,
                                 .server_user_id = kUserId,
                                 .window = {start, end},
                                 .label = std::move(label),
                                 .connection_json = std::move(connection)});
  }

  // Runs both stages in turn and passes a parse error through unchanged, so one expected-error
  // comparison covers a document that fails to parse and one that fails to verify.
  std::expected<VerifiedServerInfo, ServerInfoError> check(const std::string& text) const {
    auto doc = parse_server_info(velnari_commun::as_bytes(text));
    if (!doc) return std::unexpected(doc.error());
    return verify_server_info(*doc, ts::fixture_public_key(ts::FixtureKey::Admin1));
  }
  // Serialises first, so a test can edit the Json tree and still go through the byte parser.
  std::expected<VerifiedServerInfo, ServerInfoError> check(const Json& doc) const { return check(doc.dump()); }
};

TEST_F(ServerInfo, SignedDocumentVerifies) {
  auto info = check(signed_document());
  ASSERT_TRUE(info.has_value()) << format_server_info_error(info.error());
  EXPECT_EQ(wire::id_to_uuid_text(info->document_id), kDocumentId);
  EXPECT_EQ(wire::id_to_uuid_text(info->server_user_id), kUserId);
  EXPECT_EQ(info->start, 1000);
  EXPECT_EQ(info->end, 2000);
  EXPECT_EQ(info->label_suggested, "Serveur de l'équipe");
  EXPECT_EQ(info->connection,
            (wire::ConnectionInfo{wire::ConnectionInfo::Http{"https://messagerie.example.org", {}, std::nullopt}}));
}

TEST_F(ServerInfo, SignedBytesLayout) {
  wire::Id16 doc{}, user{};
  doc.fill(0x11);
  user.fill(0x22);
  // The signed bytes are 16 id bytes, 8-byte big-endian created_at, 16 user bytes, 8-byte start,
  // 8-byte end, then each text as a 4-byte big-endian length followed by its UTF-8 bytes. Traced
  // here: 16+8+16+8+8 = 56, plus two 4-byte lengths gives 64; "é" adds 2 bytes (c3a9) and "{}"
  // adds 2 (7b7d), so 68. The value -2 appears in two's complement as fffffffffffffffe.
  auto bytes = server_info_signed_bytes(doc, -2, user, DateWindow{1, 0x0102030405060708}, "é", "{}");
  ASSERT_EQ(bytes.size(), 64u + 2 + 2);
  EXPECT_EQ(velnari_commun::hex_lower(bytes), std::string(32, '1') + "fffffffffffffffe" + std::string(32, '2') +
                                                  "0000000000000001" + "0102030405060708" + "00000002" + "c3a9" +
                                                  "00000002" + "7b7d");
}

TEST_F(ServerInfo, EscapedLetterIsSignedAsItsUtf8Bytes) {
  std::string text = signed_document("Équipe").dump();  // nlohmann writes the letter directly
  auto at = text.find("Équipe");
  ASSERT_NE(at, std::string::npos);
  // Swaps the two UTF-8 bytes of É for the six-character JSON escape. Verification still passes,
  // so the signature covers the decoded label text and not the raw JSON spelling.
  text.replace(at, std::string("É").size(), "\\u00c9");
  EXPECT_TRUE(check(text).has_value());
}

TEST_F(ServerInfo, ReadingRules) {
  auto with = [&](auto change) {
    Json doc = signed_document();
    change(doc);
    return parse_server_info(velnari_commun::as_bytes(doc.dump()));
  };
  const ServerInfoError unreadable{Kind::Unreadable};
  // Any key the format does not know is refused, even with a null value. Missing keys, wrong value
  // types, a non-integer or negative schema_version, and a null date or label are refused as well.
  EXPECT_EQ(with([](Json& d) { d["extra"] = 1; }).error(), unreadable);
  EXPECT_EQ(with([](Json& d) { d["extra"] = nullptr; }).error(), unreadable);
  EXPECT_EQ(with([](Json& d) { d.erase("schema_version"); }).error(), unreadable);
  EXPECT_EQ(with([](Json& d) { d["date"]["third"] = 3; }).error(), unreadable);
  EXPECT_EQ(with([](Json& d) { d["date"].erase("end"); }).error(), unreadable);
  EXPECT_EQ(with([](Json& d) { d["schema_version"] = 1.5; }).error(), unreadable);
  EXPECT_EQ(with([](Json& d) { d["schema_version"] = -1; }).error(), unreadable);
  EXPECT_EQ(with([](Json& d) { d["created_at"] = "5"; }).error(), unreadable);
  EXPECT_EQ(with([](Json& d) { d["label_suggested"] = nullptr; }).error(), unreadable);
  EXPECT_EQ(with([](Json& d) { d["date"] = nullptr; }).error(), unreadable);
  // A top-level array that is empty, or input with no JSON at all, does not parse.
  EXPECT_FALSE(parse_server_info(velnari_commun::as_bytes("[]")).has_value());
  EXPECT_FALSE(parse_server_info(velnari_commun::as_bytes("")).has_value());

  std::string text = signed_document().dump();
  // Drops the closing brace and appends a second document_type key. The parser refuses the
  // duplicate instead of keeping either value.
  std::string duplicated = text.substr(0, text.size() - 1) + R"(,"document_type":"info_serveur"})";
  EXPECT_EQ(parse_server_info(velnari_commun::as_bytes(duplicated)).error(), unreadable);
  EXPECT_EQ(format_server_info_error(unreadable), "document info serveur illisible");
}

TEST_F(ServerInfo, ArrayFormReadsLikeTheObject) {
  Json doc = signed_document();
  Json array = Json::array();
  // Rebuilds the document as a positional array, in the order items() yields the keys, with the
  // date object reduced to [start, end]. Both forms must parse to equal documents.
  for (auto& [k, v] : doc.items()) array.push_back(k == "date" ? Json::array({v["start"], v["end"]}) : v);
  auto parsed = parse_server_info(velnari_commun::as_bytes(array.dump()));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, *parse_server_info(velnari_commun::as_bytes(doc.dump())));
}

TEST_F(ServerInfo, VerificationOrderAndTexts) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    ServerInfoError error;
  };
  // Each case alters a signed document in one way. The two type cases show that document_type must
  // match exactly, with no trailing space and no capitals. Ids must be lowercase with dashes. A
  // change to any signed field, or a signature that is not base64, gives BadSignature.
  const Case cases[] = {
      {"type_space", [](Json& d) { d["document_type"] = "info_serveur "; }, {Kind::WrongType}},
      {"type_capitals_bad_signature",
       [](Json& d) {
         // The signature is also broken here, yet WrongType is what comes back, so the type is
         // judged before the signature.
         d["document_type"] = "INFO_SERVEUR";
         d["admin_signature"] = "x";
       },
       {Kind::WrongType}},
      {"id_upper", [](Json& d) { d["document_id"] = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"; }, {Kind::BadId}},
      {"id_no_dashes", [](Json& d) { d["document_id"] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"; }, {Kind::BadId}},
      {"user_id_bad", [](Json& d) { d["server_user_id"] = "x"; }, {Kind::BadId}},
      {"signature_not_base64", [](Json& d) { d["admin_signature"] = "%%%%"; }, {Kind::BadSignature}},
      {"label_changed", [](Json& d) { d["label_suggested"] = "Serveur de l'équipE"; }, {Kind::BadSignature}},
      {"connection_changed", [](Json& d) { d["connection_json"] = kConnection + " "; }, {Kind::BadSignature}},
      {"created_changed", [](Json& d) { d["created_at"] = -4; }, {Kind::BadSignature}},
      {"forged_bad_dates", [](Json& d) { d["date"]["end"] = 1000; }, {Kind::BadSignature}},
  };
  for (const auto& c : cases) {
    Json doc = signed_document();
    c.change(doc);
    auto result = check(doc);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
  EXPECT_EQ(format_server_info_error({Kind::WrongType}), "type de document inattendu");
  EXPECT_EQ(format_server_info_error({Kind::BadId}), "identifiant mal formé");
  EXPECT_EQ(format_server_info_error({Kind::BadSignature}),
            "signature invalide — document falsifié ou mauvaise clé admin");
  EXPECT_EQ(format_server_info_error({Kind::BadDates}), "fenêtre de dates invalide");
}

// These four fields lie outside the signed bytes, so changing them leaves the signature valid.
TEST_F(ServerInfo, UnsignedFieldsMayChange) {
  Json doc = signed_document();
  doc["schema_version"] = 7;
  doc["signature_algorithm"] = "autre";
  doc["version_velnari_rsa_core"] = "9";
  doc["version_velnari_rsa_keystore"] = "9";
  EXPECT_TRUE(check(doc).has_value());
}

TEST_F(ServerInfo, WrongKeyIsBadSignature) {
  auto doc = parse_server_info(velnari_commun::as_bytes(signed_document().dump()));
  ASSERT_TRUE(doc.has_value());
  auto other = ts::fixture_public_key(ts::FixtureKey::Admin2);
  EXPECT_EQ(verify_server_info(*doc, other).error(), ServerInfoError{Kind::BadSignature});
}

TEST_F(ServerInfo, DatesAreCheckedAfterTheSignature) {
  // Correctly signed windows with end equal to start, or before it, give BadDates. A window is
  // valid only when end is greater than start. The forged_bad_dates case shows an unsigned change
  // to the window is reported as BadSignature first.
  EXPECT_EQ(check(signed_document("L", kConnection, 1500, 1500)).error(), ServerInfoError{Kind::BadDates});
  EXPECT_EQ(check(signed_document("L", kConnection, 1501, 1500)).error(), ServerInfoError{Kind::BadDates});
}

TEST_F(ServerInfo, ConnectionErrorsAreWrapped) {
  // The connection text is signed correctly but breaks the URL rule through its trailing slash.
  // The wire error is kept inside the Connection kind, and its text is appended after "connexion
  // invalide : ".
  auto slash = check(signed_document("L", R"({"type":"http","url":"https://h/","tls_pins":[]})"));
  ASSERT_FALSE(slash.has_value());
  EXPECT_EQ(slash.error(), (ServerInfoError{Kind::Connection, wire::ConnectionInfoError::InvalidUrl}));
  EXPECT_EQ(format_server_info_error(slash.error()),
            "connexion invalide : URL invalide : https obligatoire, hôte requis, port optionnel, sans chemin ni barre "
            "finale");
  auto unreadable = check(signed_document("L", "pas du JSON"));
  EXPECT_EQ(unreadable.error(), (ServerInfoError{Kind::Connection, wire::ConnectionInfoError::Unreadable}));
  // A path made only of spaces is judged blank by the connection rules, giving the EmptyPath text.
  auto local = check(signed_document("L", R"({"type":"repertoire_local","chemin":"  "})"));
  EXPECT_EQ(format_server_info_error(local.error()), "connexion invalide : chemin du dossier local vide");
}

}  // namespace
}  // namespace reraderavi_protocole
