// Names written with joiners, at the real window over the real stores: a
// person whose names need a zero-width joiner and non-joiner types them into
// the signature request and finds them as written on the server's page; a
// server whose label holds a joiner is renamed through the form and stored as
// typed; a label stored with raw control characters, shown replaced, is not
// damaged by a save through the form; and the directory page's status line
// quotes a document's own value on one line.

#include "user_fixture.hpp"

#include "reraderavi/session/operations.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "velnari_test_support/fixture_documents.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;
using testing_support::Administrator;
using testing_support::Person;
using testing_support::ScenarioUser;
using testing_support::UserDriver;

QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

const std::string kFirstname = "अक्\u200Dषय";  // a conjunct: virama, then joiner
const std::string kLastname = "مهرداد\u200Cزاده";
const std::string kJoinedLabel = "دفتر " + kLastname + " 👩\u200D💻";
const std::string kRawLabel = "Siège\u202Enord\nB";
const QString kRawLabelShown = QStringLiteral("Siège\uFFFDnord\uFFFDB");

Person writer_with_joiners() {
  return {.firstname = q(kFirstname),
          .lastname = q(kLastname),
          .role = QStringLiteral("Comptable"),
          .server_user_id = "ca3111e0-0000-4000-8000-000000000011"};
}

class UserNames : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(user.first_run());
    ASSERT_NO_FATAL_FAILURE(user.create_key());
    request = user.export_signature_request();
  }

  fs::path folder_for(const char* share, std::string_view label) {
    fs::create_directories(user.files() / share);
    const std::string connection =
        R"({"type":"repertoire_local","chemin":")" + (user.files() / share).string() + R"("})";
    return admin.answer_request(request, user.person().server_user_id, connection, label).folder;
  }

  // The label in the server list as the store reads it back.
  std::string stored_label(const QString& id) {
    auto servers = list_servers(user.app());
    EXPECT_TRUE(servers.has_value());
    for (const Server& server : servers.value_or(std::vector<Server>{}))
      if (q(server.server_id) == id) return server.label;
    return "(absent)";
  }

  void open_page_of(const QString& id) {
    ASSERT_TRUE(ui.click("nav_servers"));
    ASSERT_TRUE(ui.wait_for_page(PageNumber::ServersPage));
    ASSERT_TRUE(ui.click("server_row_" + id.toStdString()));
    ASSERT_TRUE(ui.wait_for_page(PageNumber::ServerDetailPage));
  }

  // Opens the rename form, checks what it was filled with, types `added` at
  // its end and saves; waits until the server list on disk changed.
  void rename_through_the_form(const QString& filled, const QString& added) {
    const fs::path list = user.data() / kServersFileName;
    const auto before = velnari_test_support::read_file(list);
    ASSERT_TRUE(ui.click("rename_server_row"));
    ASSERT_TRUE(ui.wait_for_item("rename_server_field"));
    EXPECT_EQ(ui.item("rename_server_field")->property("text").toString(), filled);
    if (!added.isEmpty()) {
      ASSERT_TRUE(ui.type_into("rename_server_field", added));
    }
    ASSERT_TRUE(ui.click("rename_validate"));
    ASSERT_TRUE(ui.wait_until([&] { return velnari_test_support::read_file(list) != before; }, "the list saved"));
    ASSERT_TRUE(ui.wait_until([&] { return window.servers_status().isEmpty() && ui.find("rename_server_row"); },
                              "the form closed"));
  }

  testing_support::ConfigFolder config;
  ScenarioUser user{writer_with_joiners()};
  UserDriver& ui = user.ui();
  AppWindow& window = user.window();
  Administrator admin;
  fs::path request;
};

TEST_F(UserNames, JoinersInNamesAndLabelsStayAsWrittenAndTheRenameFormStoresWhatWasTyped) {
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(user.add_server(folder_for("partage-a", kJoinedLabel)));
  const QString joined_id = user.server_id();
  EXPECT_EQ(user.server_label(), q(kJoinedLabel));
  user.dialogs().script(folder_for("partage-b", kRawLabel));
  ASSERT_TRUE(ui.click("choose_admin_folder_button"));
  ASSERT_TRUE(ui.wait_until([&] { return !window.admin_folder_path().isEmpty(); }, "the second folder"));
  ASSERT_TRUE(ui.click("add_server_button"));
  ASSERT_TRUE(ui.wait_until([&] { return !window.servers_busy() && window.servers_model_rows().size() == 2; },
                            "both servers listed"));
  QString raw_id;
  for (const ServerItem& row : window.servers_model_rows())
    if (row.server_id != joined_id) raw_id = row.server_id;
  ASSERT_EQ(stored_label(raw_id), kRawLabel);

  // The names typed into the request, signed by the administrator, and the
  // label the administrator wrote: shown as written.
  ASSERT_NO_FATAL_FAILURE(open_page_of(joined_id));
  EXPECT_EQ(ui.texts("nav_title"), QStringList{q(kJoinedLabel)});
  EXPECT_EQ(ui.texts("identity_line"),
            QStringList{q("Vous êtes : " + kFirstname + " " + kLastname + " sur ce serveur")});
  ASSERT_NO_FATAL_FAILURE(rename_through_the_form(q(kJoinedLabel), QStringLiteral(" 2")));
  EXPECT_EQ(stored_label(joined_id), kJoinedLabel + " 2");
  ASSERT_TRUE(ui.wait_for_text(q(kJoinedLabel + " 2")));

  // Shown replaced on its one line; saved through the form unchanged, then
  // with a word added: what was stored stays, only the typed word is new.
  ASSERT_NO_FATAL_FAILURE(open_page_of(raw_id));
  EXPECT_EQ(ui.texts("nav_title"), QStringList{kRawLabelShown});
  ASSERT_NO_FATAL_FAILURE(rename_through_the_form(kRawLabelShown, {}));
  EXPECT_EQ(stored_label(raw_id), kRawLabel);
  ASSERT_NO_FATAL_FAILURE(rename_through_the_form(kRawLabelShown, QStringLiteral(" bis")));
  EXPECT_EQ(stored_label(raw_id), kRawLabel + " bis");
  EXPECT_EQ(ui.texts("nav_title"), QStringList{kRawLabelShown + " bis"});
  ASSERT_TRUE(ui.click("nav_servers"));
  ASSERT_TRUE(ui.wait_for_page(PageNumber::ServersPage));
  ASSERT_TRUE(ui.wait_for_text(kRawLabelShown + " bis"));
}

TEST_F(UserNames, TheDirectoryStatusLineQuotesADocumentOnOneLine) {
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(user.add_server(folder_for("partage", "Bureau")));
  ASSERT_NO_FATAL_FAILURE(open_page_of(user.server_id()));
  ASSERT_TRUE(ui.click("directory_row"));
  ASSERT_TRUE(ui.wait_for_page(PageNumber::DirectoryPage));
  const fs::path foreign = user.files() / "facture.json";
  velnari_test_support::write_file(foreign, R"({"document_type":"facture\n\u202Eexe.pdf\u200B"})");
  user.dialogs().script(foreign);
  ASSERT_TRUE(ui.click("choose_key_document_button"));
  ASSERT_TRUE(ui.wait_until([&] { return !window.key_document_path().isEmpty(); }, "the chosen document"));
  ASSERT_TRUE(ui.click("import_document_button"));
  const QString expected = QStringLiteral(
      "type de document non reconnu pour un import dans le répertoire : facture\uFFFD\uFFFDexe.pdf\uFFFD");
  ASSERT_TRUE(ui.wait_for_text(expected));
  EXPECT_EQ(ui.texts("directory_status_line"), QStringList{expected});
}

}  // namespace
}  // namespace reraderavi::app
