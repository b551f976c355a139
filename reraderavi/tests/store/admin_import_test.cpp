/*
 * Tests how an administrator's folder becomes a server entry in a data folder unlocked by a
 * password, and how a later server info document can replace only that entry's connection. The
 * AdminImport fixture puts Bob's key reference in the data folder and builds an admin certificate
 * and a member certificate that tests may replace before write_standard_folder puts them beside an
 * info document. Refused imports are checked for their exact error text and for leaving the data
 * folder unchanged. Other tests cover an interrupted import settled at unlock, and one report line
 * per sync report.
 */
#include "reraderavi/store/servers/admin_import.hpp"
#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/documents/directory.hpp"
#include "rsa_core/sign.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
namespace wire = reraderavi_protocole::wire;
using velnari_test_support::FixtureKey;
using velnari_test_support::list_names;
using velnari_test_support::read_file;
using velnari_test_support::TempDir;
using velnari_test_support::write_file;
using Json = nlohmann::ordered_json;

// Passed to every import and list load; tests that pass "faux" instead expect "mot de passe
// applicatif incorrect" and no write.
constexpr std::string_view kPassword = "Plume-de-Hibou-Lavande-83";
// The default server_user_id in info documents; an import copies it into the server entry.
constexpr std::string_view kUser = "a1b2c3d4-0000-1111-2222-333344445555";
const std::string kPin = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// An http connection with one pin; the import is expected to split it into connection_type, url
// and tls_pins, leaving connection_path and endpoint empty.
const std::string kHttp =
    R"({"type":"http","url":"https://messagerie.example.org:8443","tls_pins":[")" + kPin + R"("]})";

// Unix seconds from the system clock, used to build a validity window that starts at the moment of
// the import.
std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The defaults make a document that passes every check; each refusal case changes one field so
// that exactly one check fails.
struct InfoSpec {
  FixtureKey signer = FixtureKey::Admin1;
  std::string server_user_id = std::string(kUser);
  std::int64_t start = velnari_test_support::kValidWindow.start;
  std::int64_t end = velnari_test_support::kValidWindow.end;
  std::string label = "Messagerie ACME";
  std::string connection = kHttp;
};

std::string make_server_info(const InfoSpec& info = {}) {
  return velnari_test_support::make_server_info_document({.signer = info.signer,
                                                          .server_user_id = info.server_user_id,
                                                          .window = {info.start, info.end},
                                                          .label = info.label,
                                                          .connection_json = info.connection});
}

std::span<const std::uint8_t> bytes_of(std::string_view text) { return velnari_commun::as_bytes(text); }

// Gives "(succès)" on success, so an EXPECT_EQ against an expected error message fails and shows
// that the import went through.
template <class T>
std::string error_text(const std::expected<T, ServersError>& r) {
  return r ? std::string("(succès)") : format_servers_error(r.error());
}

// A data folder whose encryption key is Bob's, and an administrator's folder
// made for him.
class AdminImport : public ::testing::Test {
 protected:
  // After SetUp the data folder holds only content_key, which the tests that check for no writes
  // compare against.
  void SetUp() override {
    data_ = dir_ / "donnees";
    folder_ = dir_ / "admin";
    fs::create_directories(folder_);
    ASSERT_TRUE(
        write_public_key_reference(data_, velnari_test_support::fixture_private_key(FixtureKey::Bob)).has_value());
    // Defaults for the two certificates; tests may overwrite them before calling
    // write_standard_folder.
    admin_ = velnari_test_support::make_admin_document();
    member_ = velnari_test_support::make_member_document();
  }

  // One document of each type, so the import finds exactly one of each; the file names do not
  // matter, because other tests use a.json or b.json for the same roles.
  void write_standard_folder(const std::string& info) {
    write_file(folder_ / "info.json", info);
    write_file(folder_ / "admin.json", admin_);
    write_file(folder_ / "moi.json", member_);
  }

  // The data folder's content, apart from the key files.
  std::vector<std::string> data_names() const { return list_names(data_); }

  TempDir dir_;
  fs::path data_;
  fs::path folder_;
  std::string admin_;
  std::string member_;
};

TEST_F(AdminImport, AddsTheServerWithItsDirectoryAndIdentity) {
  write_standard_folder(make_server_info());
  // Ignored: the user's own unsigned document, a JSON array, a text file, a
  // name in capitals, a sub-folder named like a document, an unknown type.
  write_file(folder_ / "non_signe.json", velnari_test_support::without_field(member_, "admin_signature"));
  write_file(folder_ / "liste.json", std::string_view("[1, 2]"));
  write_file(folder_ / "lisez-moi.txt", std::string_view("{\"document_type\":\"cle_admin\"}"));
  // A second copy of the admin certificate: if this name were read, the import would refuse with
  // "plusieurs certificats admin", so its success shows the name is skipped.
  write_file(folder_ / "AUTRE.JSON", admin_);
  // A directory whose name ends in .json must be skipped rather than read as a document.
  fs::create_directories(folder_ / "dossier.json");
  write_file(folder_ / "inconnu.json", std::string_view(R"({"document_type":"cle_inconnue"})"));

  auto added = import_admin_folder(data_, kPassword, folder_);
  ASSERT_TRUE(added.has_value()) << error_text(added);
  EXPECT_EQ(added->label, "Messagerie ACME");
  EXPECT_EQ(added->server_user_id, kUser);
  // The server id is generated by the import, not taken from the folder.
  EXPECT_TRUE(is_valid_server_id(added->server_id));
  EXPECT_EQ(added->connection_type, "http");
  EXPECT_EQ(added->url, "https://messagerie.example.org:8443");
  EXPECT_EQ(added->tls_pins, std::vector<std::string>{kPin});
  EXPECT_EQ(added->connection_path, std::nullopt);
  EXPECT_EQ(added->endpoint, std::nullopt);

  auto list = load_servers(data_, kPassword);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->servers.size(), 1u);
  EXPECT_EQ(list->servers[0], *added);

  const fs::path server_folder = *server_dir(data_, added->server_id);
  // The server folder holds only the directory and the identity; the admin certificate is stored
  // under the organisation's name followed by _admin.json.
  EXPECT_EQ(list_names(server_folder), (std::vector<std::string>{"directory", "identity.json"}));
  EXPECT_EQ(list_names(server_folder / "directory"), std::vector<std::string>{"ACME_Corp_admin.json"});
  auto identity = read_identity_document(data_, added->server_id);
  ASSERT_TRUE(identity.has_value());
  // The identity is the member document byte for byte.
  EXPECT_EQ(std::string(identity->begin(), identity->end()), member_);

  // The same folder again gives a second server.
  auto again = import_admin_folder(data_, kPassword, folder_);
  ASSERT_TRUE(again.has_value()) << error_text(again);
  EXPECT_NE(again->server_id, added->server_id);
}

// Organisations whose administrator's file name leaves no room for the
// temporary file written beside it (89 characters: 242 bytes), or passes 255
// bytes itself, when it is shortened and still ends in "_admin.json".
TEST_F(AdminImport, AnOrganisationWithALongName) {
  const std::string name = "പുത്തൻവീട്ടിൽ വടക്കേപ്പുത്തൻപുരയിൽ പടിഞ്ഞാറേവീട്ടിൽ കിഴക്ക് കുഞ്ഞികൃഷ്ണൻ ഗോപാലകൃഷ്ണൻ നായർ";
  struct Case {
    const char* what;
    std::string organisation;
    bool kept_whole;
  };
  // The first name is expected to be kept whole; the doubled name must be shortened so that the
  // file name stays within 255 bytes.
  const Case cases[] = {{"89 characters", name, true}, {"twice as long", name + " " + name, false}};
  for (const auto& c : cases) {
    // Both certificates use the same organisation, so the member certificate still matches its
    // admin.
    admin_ = velnari_test_support::make_admin_document({.organisation = c.organisation});
    member_ = velnari_test_support::make_member_document({.organisation = c.organisation});
    // Each pass rewrites the folder and adds a new server, so each pass reads the directory of its
    // own server id.
    write_standard_folder(make_server_info());

    auto added = import_admin_folder(data_, kPassword, folder_);
    ASSERT_TRUE(added.has_value()) << c.what << ": " << error_text(added);
    const auto names = list_names(*server_dir(data_, added->server_id) / "directory");
    ASSERT_EQ(names.size(), 1u) << c.what;
    EXPECT_LE(names[0].size(), 255u) << c.what;
    EXPECT_TRUE(names[0].ends_with("_admin.json")) << c.what;
    // The stored name equals the sanitized organisation plus _admin.json exactly when the case
    // says it is kept whole.
    EXPECT_EQ(names[0] == sanitize_file_name(c.organisation) + "_admin.json", c.kept_whole) << c.what;
    auto entries = list_directory(data_, added->server_id);
    ASSERT_TRUE(entries.has_value()) << c.what;
    ASSERT_EQ(entries->size(), 1u) << c.what;
    EXPECT_EQ((*entries)[0].file_name, names[0]) << c.what;
    // A shortened file name must not change the organisation read back from the document, and the
    // entry stays Trusted.
    EXPECT_EQ((*entries)[0].organisation, c.organisation) << c.what;
    EXPECT_EQ((*entries)[0].status, ContactStatus::Trusted) << c.what;
  }
}

TEST_F(AdminImport, FolderReports) {
  // Appended to every folder report, after the problems joined by " ; ".
  const std::string tail = " ; le dossier doit contenir exactement un fichier de chaque type (à corriger par l'admin)";
  // In an empty folder all three types are missing, and they are reported in a fixed order: info,
  // admin, organisation.
  EXPECT_EQ(error_text(import_admin_folder(data_, kPassword, folder_)),
            "dossier non importé — aucun document « info serveur » ; aucun certificat admin ; aucun certificat "
            "d'organisation signé par l'admin" +
                tail);

  write_file(folder_ / "info.json", make_server_info());
  write_file(folder_ / "b.json", admin_);
  // Written after b.json, yet listed first: the report sorts the names.
  write_file(folder_ / "a.json", admin_);
  write_file(folder_ / "moi.json", member_);
  EXPECT_EQ(error_text(import_admin_folder(data_, kPassword, folder_)),
            "dossier non importé — plusieurs certificats admin (a.json, b.json)" + tail);

  // Leaves one admin certificate (b.json) but two info documents and two member certificates; only
  // the duplicated types are reported.
  fs::remove(folder_ / "a.json");
  fs::remove(folder_ / "moi.json");
  write_file(folder_ / "ab.json", member_);
  write_file(folder_ / "a.json", member_);
  write_file(folder_ / "info2.json", make_server_info());
  // A known document type that is not one of the three kinds is not reported.
  write_file(folder_ / "inconnu.json", std::string_view(R"({"document_type":"cle_utilisateur_independant"})"));
  EXPECT_EQ(error_text(import_admin_folder(data_, kPassword, folder_)),
            "dossier non importé — plusieurs documents « info serveur » (info.json, info2.json) ; plusieurs "
            "certificats d'organisation signés par l'admin (a.json, ab.json)" +
                tail);

  // None of the refused imports wrote to the data folder.
  EXPECT_EQ(data_names(), std::vector<std::string>{"content_key"});
  // A missing folder is a system error, not a folder report.
  auto missing = import_admin_folder(data_, kPassword, dir_ / "absent");
  EXPECT_TRUE(error_text(missing).starts_with("erreur système : ")) << error_text(missing);
}

// Sorting is by bytes: "B" sorts before "b", and both sort before the two-byte sequence of é, so
// upper case does not fold into lower case.
TEST_F(AdminImport, ReportSortsByBytesAndNamesUndecodableFiles) {
  // Documents built by hand, so that the report is checked without scanning a folder.
  std::vector<JsonDocument> documents = {
      {"b.json", std::vector<std::uint8_t>(admin_.begin(), admin_.end())},
      {"\xc3\xa9.json", std::vector<std::uint8_t>(admin_.begin(), admin_.end())},
      {"B.json", std::vector<std::uint8_t>(admin_.begin(), admin_.end())},
  };
  auto report = admin_folder_report(documents);
  EXPECT_TRUE(error_text(report).find("plusieurs certificats admin (B.json, b.json, é.json)") != std::string::npos)
      << error_text(report);

  // A name that is not valid UTF-8 is not dropped: the scan returns it with the bad byte replaced,
  // as the expected name shows.
  write_file(folder_ / "\xff.json", admin_);
  auto scanned = scan_json_documents(folder_);
  ASSERT_TRUE(scanned.has_value());
  ASSERT_EQ(scanned->size(), 1u);
  EXPECT_EQ((*scanned)[0].file_name, "\xef\xbf\xbd.json");
}

TEST_F(AdminImport, RefusedDocuments) {
  using velnari_test_support::AdminSpec;
  using velnari_test_support::DocumentDefect;
  using velnari_test_support::MemberIdentity;
  struct Case {
    std::string info;
    std::string admin;
    std::string member;
    std::string expected;
  };
  const std::string admin2 = velnari_test_support::make_admin_document({.key = FixtureKey::Admin2});
  // Each case breaks one thing. The checks cover the admin's signature and dates, an unreadable
  // info document, an info signed by another key, windows that do not contain now, a malformed
  // URL, a malformed member certificate, one issued by another admin, one that has expired, and
  // one for a key that is not the user's.
  const Case cases[] = {
      {make_server_info(), velnari_test_support::make_admin_document({.defect = DocumentDefect::BadSignature}), member_,
       "document invalide : document admin invalide : non valide car modifiée (signature incohérente)"},
      {make_server_info(), velnari_test_support::make_admin_document({.defect = DocumentDefect::Expired}), member_,
       "document invalide : document admin invalide : non valide car hors date (expirée ou pas encore valide)"},
      {R"({"document_type":"info_serveur"})", admin_, member_, "document invalide : document info serveur illisible"},
      {make_server_info({.signer = FixtureKey::Admin2}), admin_, member_,
       "document invalide : signature invalide — document falsifié ou mauvaise clé admin"},
      {make_server_info({.start = 978307200, .end = 1009843200}), admin_, member_,
       "document invalide : document expiré ou pas encore valide"},
      {make_server_info({.start = 3786912000}), admin_, member_,
       "document invalide : document expiré ou pas encore valide"},
      {make_server_info({.connection = R"({"type":"http","url":"https://h/","tls_pins":[]})"}), admin_, member_,
       "document invalide : connexion invalide : URL invalide : https obligatoire, hôte requis, port optionnel, "
       "sans chemin ni barre finale"},
      {make_server_info(), admin_, R"({"document_type":"cle_utilisateur_organisation","admin_signature":"x"})",
       "document invalide : certificat d'organisation invalide : document invalide (JSON mal formé)"},
      {make_server_info(), admin_, velnari_test_support::make_member_document({.issuer = FixtureKey::Admin2}),
       "document invalide : certificat d'organisation non signé par cet admin, ou invalide/expiré"},
      {make_server_info(), admin_, velnari_test_support::make_member_document({.defect = DocumentDefect::Expired}),
       "document invalide : certificat d'organisation non signé par cet admin, ou invalide/expiré"},
      {make_server_info(), admin_, velnari_test_support::make_member_document({.key = FixtureKey::Carol}),
       "document invalide : ce certificat d'organisation correspond à une autre clé que la vôtre"},
  };
  // Each case rewrites all three files, so no case depends on the one before it.
  for (const Case& c : cases) {
    write_file(folder_ / "info.json", c.info);
    write_file(folder_ / "admin.json", c.admin);
    write_file(folder_ / "moi.json", c.member);
    EXPECT_EQ(error_text(import_admin_folder(data_, kPassword, folder_)), c.expected);
  }
  // Every refused case left the data folder as SetUp made it.
  EXPECT_EQ(data_names(), std::vector<std::string>{"content_key"});

  // Without content_key the import is refused before anything is created, and the data folder
  // stays empty.
  fs::remove_all(data_ / "content_key");
  write_standard_folder(make_server_info());
  EXPECT_EQ(error_text(import_admin_folder(data_, kPassword, folder_)),
            "document invalide : aucune clé de contenu locale");
  EXPECT_TRUE(data_names().empty());
}

// now() is read again when the import runs, in the same second or a later one, so a window
// starting at the current second must count as started.
TEST_F(AdminImport, WindowStartingNowIsInside) {
  write_standard_folder(make_server_info({.start = now(), .end = now() + 3600}));
  auto added = import_admin_folder(data_, kPassword, folder_);
  EXPECT_TRUE(added.has_value()) << error_text(added);
}

TEST_F(AdminImport, ASuggestedLabelThatShowsNothingBecomesServeur) {
  struct Case {
    const char* suggested;
    const char* stored;
  };
  // Labels made only of whitespace, zero-width, filler, tag, bidi or joiner characters become
  // "Serveur". A label with one visible letter is kept exactly as written, invisible characters
  // included, and surrounding spaces are not trimmed.
  const Case cases[] = {
      {" \t\u3000 ", "Serveur"},
      {"\u200c\u200d\u200b", "Serveur"},              // non-joiner, joiner, zero-width space
      {"\u3164", "Serveur"},                          // Hangul filler
      {"\U000E0046\U000E0052\U000E007F", "Serveur"},  // tags only
      {"\u2066\u2067\u2068\u2069", "Serveur"},        // bidi isolates only
      {"\u180e", "Serveur"},                          // Mongolian vowel separator
      {"\u034f\ufe0f", "Serveur"},                    // combining grapheme joiner, variation selector
      {"\u200b\u0d15\u200b", "\u200b\u0d15\u200b"},   // one Malayalam letter: kept as written
      {"  Équipe  ", "  Équipe  "},
  };
  for (const Case& c : cases) {
    write_standard_folder(make_server_info({.label = c.suggested}));
    auto added = import_admin_folder(data_, kPassword, folder_);
    ASSERT_TRUE(added.has_value()) << error_text(added);
    EXPECT_EQ(added->label, c.stored) << c.suggested;
    auto listed = load_servers(data_, kPassword);
    ASSERT_TRUE(listed.has_value());
    // Each pass appends a server, so the newest entry is the last in the list.
    EXPECT_EQ(listed->servers.back().label, c.stored) << c.suggested;
  }
}

TEST_F(AdminImport, FailureAfterTheChecksLeavesNothingBehind) {
  write_standard_folder(make_server_info());
  // Creates an empty servers.enc, whose bytes must not change after the failures below.
  ASSERT_TRUE(save_servers(data_, kPassword, ServersFile{}).has_value());
  const auto list = read_file(data_ / "servers.enc");

  // The list does not open: nothing is written.
  EXPECT_EQ(error_text(import_admin_folder(data_, "faux", folder_)), "mot de passe applicatif incorrect");
  EXPECT_EQ(data_names(), (std::vector<std::string>{"content_key", "servers.enc"}));

  // servers/ is taken by a file: the directory cannot be made.
  write_file(data_ / "servers", std::string_view("occupé"));
  const auto occupied = read_file(data_ / "servers");
  auto blocked = import_admin_folder(data_, kPassword, folder_);
  EXPECT_TRUE(
      error_text(blocked).starts_with("document invalide : document admin rejeté à l'import : erreur système : "))
      << error_text(blocked);
  // The list and the file that blocked it are left byte for byte as they were.
  EXPECT_EQ(read_file(data_ / "servers.enc"), list);
  EXPECT_EQ(read_file(data_ / "servers"), occupied);
}

TEST_F(AdminImport, UnlockSettlesTheFoldersOfStoppedImports) {
  const std::string listed = "11111111-1111-1111-1111-111111111111";
  const std::string unlisted = "22222222-2222-2222-2222-222222222222";
  // Staged folders are made for three ids and final folders for two. Only listed and in_place are
  // in the saved list, so listed, unlisted and in_place cover a staged folder whose id is listed,
  // one whose id is not, and one whose final folder already exists.
  const std::string in_place = "33333333-3333-3333-3333-333333333333";  // listed, with its folder already there
  const std::string stray = "44444444-4444-4444-4444-444444444444";     // a server folder the list lost
  ServersFile list;
  for (const std::string& id : {listed, in_place}) list.servers.push_back(Server{.server_id = id, .label = id});
  ASSERT_TRUE(save_servers(data_, kPassword, list).has_value());
  auto put = [](const fs::path& folder, const std::string& text) {
    fs::create_directories(folder);
    write_file(folder / "identity.json", text);
  };
  auto identity = [](const fs::path& folder) {
    const auto bytes = read_file(folder / "identity.json");
    return std::string(bytes.begin(), bytes.end());
  };
  for (const std::string& id : {listed, unlisted, in_place}) put(*staged_server_dir(data_, id), "nouveau " + id);
  for (const std::string& id : {in_place, stray}) put(*server_dir(data_, id), "ancien " + id);
  const std::vector<std::string> before = list_names(data_ / kServersFolder);

  // A list that does not open decides nothing.
  settle_interrupted_imports(data_, "faux");
  EXPECT_EQ(list_names(data_ / kServersFolder), before);

  settle_interrupted_imports(data_, kPassword);
  // listed's staged folder becomes its final folder. unlisted's staged folder is gone. in_place
  // keeps its old folder, and its new content is left under ".<id>.nouveau". stray stays although
  // the list does not name it.
  EXPECT_EQ(list_names(data_ / kServersFolder),
            (std::vector<std::string>{"." + in_place + ".nouveau", listed, in_place, stray}));
  EXPECT_EQ(identity(*server_dir(data_, listed)), "nouveau " + listed);
  EXPECT_EQ(identity(*server_dir(data_, in_place)), "ancien " + in_place);
  EXPECT_EQ(identity(*server_dir(data_, stray)), "ancien " + stray);
}

// Adds a server from the standard folder and returns it.
class ServerInfoImport : public AdminImport {
 protected:
  void SetUp() override {
    AdminImport::SetUp();
    write_standard_folder(make_server_info());
    auto added = import_admin_folder(data_, kPassword, folder_);
    ASSERT_TRUE(added.has_value()) << error_text(added);
    server_ = *added;
  }
  Server server_;
};

// The path keeps its spaces as written, and the label in the document is not applied. Moving to a
// local folder clears url and tls_pins.
TEST_F(ServerInfoImport, ReplacesOnlyTheConnection) {
  const std::string local = R"({"type":"repertoire_local","chemin":" /partage/équipe "})";
  const std::string info = make_server_info({.label = "ignoré", .connection = local});
  auto updated = import_server_info(data_, kPassword, server_.server_id, bytes_of(info));
  ASSERT_TRUE(updated.has_value()) << error_text(updated);
  Server expected = server_;
  expected.connection_type = "repertoire_local";
  expected.connection_path = " /partage/équipe ";
  expected.url.reset();
  expected.tls_pins.clear();
  EXPECT_EQ(*updated, expected);
  auto list = load_servers(data_, kPassword);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->servers, std::vector<Server>{expected});
}

// Every refusal leaves servers.enc byte for byte as before, including an unknown server id and a
// document for another user.
TEST_F(ServerInfoImport, Refusals) {
  const auto before = read_file(data_ / "servers.enc");
  EXPECT_EQ(error_text(import_server_info(data_, kPassword, "00000000-0000-0000-0000-000000000000",
                                          bytes_of(make_server_info()))),
            "serveur introuvable");
  // Signed by an administrator this server does not know.
  EXPECT_EQ(error_text(import_server_info(data_, kPassword, server_.server_id,
                                          bytes_of(make_server_info({.signer = FixtureKey::Admin2})))),
            "document invalide : signature invalide — document falsifié ou mauvaise clé admin");
  EXPECT_EQ(error_text(import_server_info(
                data_, kPassword, server_.server_id,
                bytes_of(make_server_info({.server_user_id = "00000000-1111-2222-3333-444444444444"})))),
            "document invalide : cette info serveur concerne un autre utilisateur");
  EXPECT_EQ(error_text(import_server_info(data_, kPassword, server_.server_id, bytes_of("{}"))),
            "document invalide : document info serveur illisible");
  EXPECT_EQ(error_text(import_server_info(data_, "faux", server_.server_id, bytes_of(make_server_info()))),
            "mot de passe applicatif incorrect");
  EXPECT_EQ(read_file(data_ / "servers.enc"), before);

  // Once the server's directory is removed, no admin certificate is known to verify the signature.
  fs::remove_all(directory_path(data_, server_.server_id).value());
  EXPECT_EQ(error_text(import_server_info(data_, kPassword, server_.server_id, bytes_of(make_server_info()))),
            "document invalide : aucun certificat admin connu pour ce serveur");
  EXPECT_EQ(read_file(data_ / "servers.enc"), before);
}

// An admin certificate added to the server's directory is accepted as a signer. The stored user id
// in capitals still matches the info's lower-case id, and it stays in capitals after the update.
TEST_F(ServerInfoImport, AnyKnownAdministratorAndAnAccountInCapitals) {
  const std::string admin2 =
      velnari_test_support::make_admin_document({.key = FixtureKey::Admin2, .organisation = "Autre"});
  ASSERT_TRUE(import_directory_document(data_, server_.server_id, bytes_of(admin2)).has_value());
  auto list = load_servers(data_, kPassword);
  ASSERT_TRUE(list.has_value());
  list->servers[0].server_user_id = "A1B2C3D4-0000-1111-2222-333344445555";
  ASSERT_TRUE(save_servers(data_, kPassword, *list).has_value());

  auto updated = import_server_info(data_, kPassword, server_.server_id,
                                    bytes_of(make_server_info({.signer = FixtureKey::Admin2})));
  ASSERT_TRUE(updated.has_value()) << error_text(updated);
  EXPECT_EQ(updated->server_user_id, "A1B2C3D4-0000-1111-2222-333344445555");
}

// A minimal report type: connection_status_labels accepts it, and the expected lines are what
// format_sync_report below gives, so each report is formatted through that overload.
struct Report {
  std::string label;
};
std::string format_sync_report(const Report& report) { return report.label + " : rien de nouveau"; }

TEST(ConnectionStatusLabels, OneLinePerReport) {
  EXPECT_EQ(connection_status_labels(std::vector<Report>{{"A"}, {"B"}}),
            (std::vector<std::string>{"A : rien de nouveau", "B : rien de nouveau"}));
  // No reports give no lines.
  EXPECT_TRUE(connection_status_labels(std::vector<Report>{}).empty());
}

}  // namespace
}  // namespace reraderavi
