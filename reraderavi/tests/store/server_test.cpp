/*
 * Tests the encrypted server list and the helpers around it: the JSON text of a ServersFile, the
 * add, rename and remove operations on servers.enc in a data folder, the folder paths derived from
 * server identifiers, the identity document, the conversion between a Server and its connection
 * info, and pin shortening. record builds a complete http Server with fixed fields.
 * write_plain_list seals any JSON text as servers.enc, so tests can set up list contents that the
 * list operations would never write, such as a missing label, an unknown key or a malformed
 * identifier. error_text turns each result into text, so the exact French error messages can be
 * compared.
 */
#include "reraderavi/store/servers/server.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
namespace wire = reraderavi_protocole::wire;
using velnari_test_support::list_names;
using velnari_test_support::read_file;
using velnari_test_support::TempDir;
using velnari_test_support::write_file;

// App password that seals servers.enc in the list tests; any other string, such as "faux", must
// fail to open the file.
constexpr std::string_view kPassword = "Plume-de-Hibou-Lavande-83";
constexpr std::string_view kUser = "10010203-0405-0607-0809-0a0b0c0d0e0f";
// Used only as an opaque pin value; shorten_pins keeps its first eight characters.
const std::string kPin = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// Gives "(succès)" for a value and the formatted ServersError otherwise, so a success and each
// distinct error compare as different strings.
template <class T>
std::string error_text(const std::expected<T, ServersError>& r) {
  return r ? std::string("(succès)") : format_servers_error(r.error());
}

// Fields in aggregate order: id, label, server_user_id, connection type "http", no
// connection_path, no endpoint, url, one pin, no ntfy_url. This brace list must follow the member
// order of Server.
Server record(std::string id, std::string label) {
  return {std::move(id),         std::move(label), std::string(kUser), "http", std::nullopt, std::nullopt,
          "https://example.org", {kPin},           std::nullopt};
}

// Seals a plaintext list as servers.enc, cheaply.
void write_plain_list(const fs::path& data, std::string_view json) {
  // The sealed container replaces servers.enc as it is. ASSERT_TRUE in a void helper only returns
  // from the helper, so the calling test carries on after a failure here.
  auto sealed = aes_core::encrypt_with_password(velnari_commun::as_bytes(json), kPassword, 8192, 1, 1);
  ASSERT_TRUE(sealed.has_value());
  write_file(data / "servers.enc", *sealed);
}

// The expected text shows the writer's rules: no whitespace, every key in a fixed order, null for
// each absent optional, [] for no pins, the label's spaces and non-ASCII bytes kept, and a quote
// escaped as \".
TEST(ServersFileText, CompactWithEveryKeyInOrder) {
  ServersFile file;
  file.servers.push_back({"00010203-0405-0607-0809-0a0b0c0d0e0f",
                          " Équipe ",
                          std::string(kUser),
                          "repertoire_local",
                          "/partage/é",
                          std::nullopt,
                          std::nullopt,
                          {},
                          std::nullopt});
  file.servers.push_back(record("20010203-0405-0607-0809-0a0b0c0d0e0f", "a\"b"));
  auto text = serialize_servers_file(file);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\"servers\":[{\"server_id\":\"00010203-0405-0607-0809-0a0b0c0d0e0f\",\"label\":\" Équipe \","
            "\"server_user_id\":\"10010203-0405-0607-0809-0a0b0c0d0e0f\",\"connection_type\":\"repertoire_local\","
            "\"connection_path\":\"/partage/é\",\"endpoint\":null,\"url\":null,\"tls_pins\":[],\"ntfy_url\":null},"
            "{\"server_id\":\"20010203-0405-0607-0809-0a0b0c0d0e0f\",\"label\":\"a\\\"b\","
            "\"server_user_id\":\"10010203-0405-0607-0809-0a0b0c0d0e0f\",\"connection_type\":\"http\","
            "\"connection_path\":null,\"endpoint\":null,\"url\":\"https://example.org\",\"tls_pins\":[\"" +
                kPin + "\"],\"ntfy_url\":null}]}");
  // Round trip: parsing the written text must give back an equal ServersFile.
  EXPECT_EQ(parse_servers_file(*text), file);
  EXPECT_EQ(parse_servers_file(R"({"servers":[]})"), ServersFile{});
}

TEST(ServersFileText, ReadingRules) {
  // The four keys every record must carry; one appends optional keys to this base.
  const std::string base = R"("server_id":"x","label":"l","server_user_id":"u","connection_type":"http")";
  auto one = [&](const std::string& extra) { return R"({"servers":[{)" + base + extra + "}]}"; };

  auto minimal = parse_servers_file(one(""));
  ASSERT_TRUE(minimal.has_value());
  // A record without tls_pins reads as an empty pin list, and one without url reads as nullopt.
  EXPECT_TRUE(minimal->servers[0].tls_pins.empty());
  EXPECT_EQ(minimal->servers[0].url, std::nullopt);

  auto nulls = parse_servers_file(one(R"(,"connection_path":null,"endpoint":null,"url":null,"ntfy_url":null)"));
  ASSERT_TRUE(nulls.has_value());
  // An unknown top-level key ("version") and an unknown key inside a record are both accepted.
  auto extra = parse_servers_file(R"({"version":3,"servers":[{)" + base + R"(,"inconnu":{"a":[1]}}]})");
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->servers[0].label, "l");

  // Refused inputs, in order: a missing label, a label key given twice, null pins, a non-string
  // pin, a non-string url, trailing data after the document, a duplicated "servers" key, no
  // "servers" key, and a top-level array.
  for (const std::string& bad : {
           std::string(R"({"servers":[{"server_id":"x","server_user_id":"u","connection_type":"http"}]})"),
           one(R"(,"label":"m")"),
           one(R"(,"tls_pins":null)"),
           one(R"(,"tls_pins":[1])"),
           one(R"(,"url":5)"),
           std::string(R"({"servers":[]} [])"),
           std::string(R"({"servers":[],"servers":[]})"),
           std::string(R"({})"),
           std::string(R"([])"),
       })
    EXPECT_FALSE(parse_servers_file(bad).has_value()) << bad;
}

// Without servers.enc, any password loads an empty list. Rename and remove report "serveur
// introuvable" and do not create the file.
TEST(ServerList, MissingFileIsAnEmptyList) {
  TempDir dir;
  auto list = load_servers(dir.path(), "n'importe lequel");
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->servers.empty());
  EXPECT_EQ(error_text(remove_server(dir.path(), kPassword, "00010203-0405-0607-0809-0a0b0c0d0e0f")),
            "serveur introuvable");
  EXPECT_EQ(error_text(rename_server(dir.path(), kPassword, "00010203-0405-0607-0809-0a0b0c0d0e0f", "Nom")),
            "serveur introuvable");
  EXPECT_FALSE(fs::exists(dir / "servers.enc"));
}

TEST(ServerList, AddRenameRemove) {
  TempDir dir;
  // Two adds with identical data still get distinct identifiers, and only servers.enc appears in
  // the data folder.
  auto first = add_server(dir.path(), kPassword, "Serveur", kUser, "repertoire_local", "/partage", std::nullopt);
  ASSERT_TRUE(first.has_value()) << error_text(first);
  auto second = add_server(dir.path(), kPassword, "Serveur", kUser, "repertoire_local", "/partage", std::nullopt);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"servers.enc"});
  EXPECT_NE(first->server_id, second->server_id);
  for (const Server* s : {&*first, &*second}) {
    // Identifier format: 36 characters with hyphens at positions 8, 13, 18 and 23.
    ASSERT_EQ(s->server_id.size(), 36u);
    for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(s->server_id[i], '-');
    EXPECT_TRUE(is_valid_server_id(s->server_id));
    EXPECT_EQ(s->url, std::nullopt);
    EXPECT_TRUE(s->tls_pins.empty());
  }
  auto list = load_servers(dir.path(), kPassword);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->servers.size(), 2u);
  EXPECT_EQ(list->servers[0], *first);

  // Whitespace here includes a tab and U+3000, so a label made only of such characters is refused.
  EXPECT_EQ(error_text(add_server(dir.path(), kPassword, " \t\u3000", kUser, "http", std::nullopt, std::nullopt)),
            "libellé requis");
  // A blank label is refused before the file is read, whatever the password.
  EXPECT_EQ(error_text(rename_server(dir.path(), "faux", first->server_id, "   ")), "libellé requis");
  // So is one that would show nothing but what the neutralised form replaces.
  EXPECT_EQ(error_text(rename_server(dir.path(), "faux", first->server_id, "\u200c\u200d\u200b")), "libellé requis");
  // A label with visible text gets past the blank check, so the wrong password is what is
  // reported.
  EXPECT_EQ(error_text(rename_server(dir.path(), "faux", first->server_id, "Nom")),
            "mot de passe applicatif incorrect");
  ASSERT_TRUE(rename_server(dir.path(), kPassword, first->server_id, "  Nouveau  ").has_value());

  // server_dir returns an optional; dereferencing it here relies on first's identifier being well
  // formed. remove_server then deletes the folder together with its subfolder.
  fs::create_directories(*server_dir(dir.path(), first->server_id) / "directory");
  ASSERT_TRUE(remove_server(dir.path(), kPassword, first->server_id).has_value());
  EXPECT_FALSE(fs::exists(dir / "servers" / first->server_id));
  // A server without a folder is removed as well.
  ASSERT_TRUE(remove_server(dir.path(), kPassword, second->server_id).has_value());
  list = load_servers(dir.path(), kPassword);
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->servers.empty());
}

// The list is saved directly with a duplicated identifier. Rename changes only the first match (A,
// not C) and keeps the surrounding spaces. Remove then drops both records with that id, so only B
// is left.
TEST(ServerList, RenameKeepsSpacesAndTouchesTheFirstRecord) {
  TempDir dir;
  const std::string id = "00010203-0405-0607-0809-0a0b0c0d0e0f";
  ServersFile file;
  file.servers = {record(id, "A"), record("30010203-0405-0607-0809-0a0b0c0d0e0f", "B"), record(id, "C")};
  ASSERT_TRUE(save_servers(dir.path(), kPassword, file).has_value());
  ASSERT_TRUE(rename_server(dir.path(), kPassword, id, "  Nouveau  ").has_value());
  auto list = load_servers(dir.path(), kPassword);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->servers[0].label, "  Nouveau  ");
  EXPECT_EQ(list->servers[2].label, "C");

  ASSERT_TRUE(remove_server(dir.path(), kPassword, id).has_value());
  list = load_servers(dir.path(), kPassword);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->servers.size(), 1u);
  EXPECT_EQ(list->servers[0].label, "B");
}

// Four read failures: a wrong password; a container with its last 3 bytes cut off; a valid
// container whose JSON lacks label, where the message names the field; and a directory where the
// file should be, which gives a system error.
TEST(ServerList, ReadFailures) {
  TempDir dir;
  ASSERT_TRUE(save_servers(dir.path(), kPassword, ServersFile{{record("00010203-0405-0607-0809-0a0b0c0d0e0f", "A")}})
                  .has_value());
  EXPECT_EQ(error_text(load_servers(dir.path(), "faux")), "mot de passe applicatif incorrect");
  auto bytes = read_file(dir / "servers.enc");
  bytes.resize(bytes.size() - 3);
  write_file(dir / "servers.enc", bytes);
  EXPECT_EQ(error_text(load_servers(dir.path(), kPassword)), "stockage : fichier tronqué (données manquantes)");

  write_plain_list(dir.path(), R"({"servers":[{"server_id":"x","server_user_id":"u","connection_type":"http"}]})");
  EXPECT_EQ(error_text(load_servers(dir.path(), kPassword)), "erreur de sérialisation : champ manquant : label");

  fs::remove(dir / "servers.enc");
  fs::create_directory(dir / "servers.enc");
  EXPECT_TRUE(error_text(load_servers(dir.path(), kPassword)).starts_with("erreur système : "));
}

// Rewriting the list through rename drops the unknown key "futur" and writes every known key, with
// null for absent optionals and [] for the missing pins.
TEST(ServerList, UnknownKeysGoAndMissingPinsBecomeAnEmptyArray) {
  TempDir dir;
  write_plain_list(dir.path(), R"({"servers":[{"server_id":"00010203-0405-0607-0809-0a0b0c0d0e0f","label":"A",)"
                               R"("server_user_id":"u","connection_type":"http","url":"https://h","futur":true}]})");
  ASSERT_TRUE(rename_server(dir.path(), kPassword, "00010203-0405-0607-0809-0a0b0c0d0e0f", "B").has_value());
  auto container = read_file(dir / "servers.enc");
  auto plain = aes_core::decrypt_with_password(container, kPassword);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(std::string(velnari_commun::as_text(*plain)),
            R"({"servers":[{"server_id":"00010203-0405-0607-0809-0a0b0c0d0e0f","label":"B",)"
            R"("server_user_id":"u","connection_type":"http","connection_path":null,"endpoint":null,)"
            R"("url":"https://h","tls_pins":[],"ntfy_url":null}]})");
}

// Only lowercase hex in the 8-4-4-4-12 form is accepted. Uppercase, no hyphens, traversal,
// absolute paths, the empty string and a valid id followed by "/.." all get no folder, and
// is_valid_server_id refuses them too.
TEST(ServerPaths, OnlyWellFormedIdentifiersNameAFolder) {
  const fs::path data = "/donnees";
  const std::string id = "00010203-0405-0607-0809-0a0b0c0d0e0f";
  EXPECT_EQ(server_dir(data, id), fs::path("/donnees/servers/00010203-0405-0607-0809-0a0b0c0d0e0f"));
  EXPECT_EQ(incoming_dir(data, id), fs::path("/donnees/servers/00010203-0405-0607-0809-0a0b0c0d0e0f/incoming"));
  for (std::string_view bad : {"", "..", "../../etc", "/tmp", "00010203-0405-0607-0809-0A0B0C0D0E0F",
                               "000102030405060708090a0b0c0d0e0f", "00010203-0405-0607-0809-0a0b0c0d0e0f/.."}) {
    EXPECT_EQ(server_dir(data, bad), std::nullopt) << bad;
    EXPECT_EQ(incoming_dir(data, bad), std::nullopt) << bad;
    EXPECT_FALSE(is_valid_server_id(bad));
  }
}

// The list holds an identifier that is not valid. remove_server still drops the record, but
// because server_dir gives nullopt no folder is deleted, and the file outside the data folder
// survives.
TEST(ServerPaths, DamagedIdentifierIsRemovedFromTheListButNoFolderIsDeleted) {
  TempDir dir;
  const fs::path data = dir / "donnees";
  fs::create_directories(data / "servers");
  fs::create_directories(dir / "precieux");
  write_file(dir / "precieux" / "f", std::string_view("à garder"));
  write_plain_list(data, R"({"servers":[{"server_id":"../../precieux","label":"A","server_user_id":"u",)"
                         R"("connection_type":"http"}]})");
  ASSERT_TRUE(remove_server(data, kPassword, "../../precieux").has_value());
  EXPECT_TRUE(fs::exists(dir / "precieux" / "f"));
  auto list = load_servers(data, kPassword);
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->servers.empty());
  // read_identity_document refuses the same malformed identifier instead of reading a file outside
  // servers/.
  EXPECT_EQ(read_identity_document(data, "../../precieux/f"), std::nullopt);
}

TEST(ServerPaths, IdentityDocument) {
  TempDir dir;
  const std::string id = "00010203-0405-0607-0809-0a0b0c0d0e0f";
  // No identity.json gives nullopt; once it exists, its bytes come back unchanged, including
  // spaces and the final newline.
  EXPECT_EQ(read_identity_document(dir.path(), id), std::nullopt);
  fs::create_directories(dir / "servers" / id);
  write_file(dir / "servers" / id / "identity.json", std::string_view("{ \"a\" : 1 }\n"));
  auto bytes = read_identity_document(dir.path(), id);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "{ \"a\" : 1 }\n");
}

// Held and Pending give find_by_two_ids the shape used here: a server_id on each element and a
// message_id inside held.
struct Held {
  std::string message_id;
};
struct Pending {
  std::string server_id;
  Held held;
};

TEST(FindByTwoIds, FirstMatchOfBoth) {
  // s1/m2 matches at indexes 2 and 3, and the expected 2 shows that the first match wins; an empty
  // list gives nullopt.
  const std::vector<Pending> list = {{"s1", {"m1"}}, {"s2", {"m1"}}, {"s1", {"m2"}}, {"s1", {"m2"}}};
  EXPECT_EQ(find_by_two_ids(list, "s1", "m2"), 2u);
  EXPECT_EQ(find_by_two_ids(list, "s2", "m1"), 1u);
  EXPECT_EQ(find_by_two_ids(list, "s2", "m2"), std::nullopt);
  EXPECT_EQ(find_by_two_ids(std::vector<Pending>{}, "s1", "m1"), std::nullopt);
}

TEST(ServerConnection, WrittenAndReadBack) {
  Server server = record("00010203-0405-0607-0809-0a0b0c0d0e0f", "Nom");
  server.endpoint = "garde";
  // Setting a local folder connection writes the type and the path as given, spaces included. It
  // clears url and pins and leaves endpoint and label alone.
  set_server_connection(server, wire::ConnectionInfo{wire::ConnectionInfo::RepertoireLocal{" /partage "}});
  EXPECT_EQ(server.connection_type, "repertoire_local");
  EXPECT_EQ(server.connection_path, " /partage ");
  EXPECT_EQ(server.url, std::nullopt);
  EXPECT_TRUE(server.tls_pins.empty());
  EXPECT_EQ(server.endpoint, "garde");
  EXPECT_EQ(server.label, "Nom");
  // The description is "répertoire local — " followed by the path, which is why two spaces appear
  // before "/partage".
  EXPECT_EQ(describe_server_connection(server), "Connexion : répertoire local —  /partage ");

  // An http connection with a duplicated pin and an ntfy url reads back equal to what was set. The
  // description shows each pin as its first eight characters plus "…".
  const wire::ConnectionInfo http{wire::ConnectionInfo::Http{"https://h:8443", {kPin, kPin}, "https://n"}};
  set_server_connection(server, http);
  EXPECT_EQ(server.connection_type, "http");
  EXPECT_EQ(server.connection_path, std::nullopt);
  EXPECT_EQ(server.ntfy_url, "https://n");
  auto back = server_connection_info(server);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, http);
  EXPECT_EQ(describe_server_connection(server),
            "Connexion : HTTP — https://h:8443 — épingles TLS : AAECAwQF…, AAECAwQF…");

  // With no pins, the description says the system's trusted certificates are used.
  server.tls_pins.clear();
  EXPECT_EQ(describe_server_connection(server),
            "Connexion : HTTP — https://h:8443 — sans épingle (certificat reconnu par le système)");
}

// An unknown type is refused with its name, and describe_server_connection puts "Connexion
// invalide : " before the same error. http without url fails the URL rule, and repertoire_local
// without a path fails as empty.
TEST(ServerConnection, RefusedConnections) {
  Server server = record("00010203-0405-0607-0809-0a0b0c0d0e0f", "Nom");
  server.connection_type = "ftp";
  EXPECT_EQ(error_text(server_connection_info(server)), "document invalide : type de connexion inconnu : ftp");
  EXPECT_EQ(describe_server_connection(server),
            "Connexion invalide : document invalide : type de connexion inconnu : ftp");
  server.connection_type = "http";
  server.url.reset();
  EXPECT_EQ(error_text(server_connection_info(server)),
            "document invalide : URL invalide : https obligatoire, hôte requis, port optionnel, sans chemin ni "
            "barre finale");
  server.connection_type = "repertoire_local";
  server.connection_path.reset();
  EXPECT_EQ(error_text(server_connection_info(server)), "document invalide : chemin du dossier local vide");
}

TEST(ShortenPins, EightCharactersAndAnEllipsis) {
  // Counting is in characters, not bytes: ten "é" become eight plus "…". Shorter and empty pins
  // still get the ellipsis.
  EXPECT_EQ(shorten_pins({kPin, "abcde", "", "éééééééééé"}),
            (std::vector<std::string>{"AAECAwQF…", "abcde…", "…", "éééééééé…"}));
  EXPECT_TRUE(shorten_pins({}).empty());
}

}  // namespace
}  // namespace reraderavi
