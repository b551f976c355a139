// Faults as a person meets them at the real window, with the real controller,
// against the loopback HTTPS server: the server that stops answering in the
// middle of a synchronisation, wrong passwords, a refused sender, server
// information signed by someone else. Each step's screen is checked through
// the window's properties and the pages' items; what must not be lost is
// checked after the fault, through the pages again.

#include "qt_print.hpp"
#include "user_fixture.hpp"

#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/loopback_server.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;
using testing_support::Administrator;
using testing_support::HttpsExchange;
using testing_support::ScenarioUser;
using testing_support::UserDriver;
using velnari_test_support::Endpoint;
using velnari_test_support::FixtureKey;
using velnari_test_support::LoopbackServer;

const QString kText = QStringLiteral("Bonjour Julien, voici les chiffres du trimestre.");

// Replaces what the field holds by `text`, keyed in as the person does.
bool retype(UserDriver& ui, std::string_view field, const QString& text) {
  if (!ui.type_into(field, QString())) return false;
  QTest::keyClick(&ui.quick(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&ui.quick(), Qt::Key_Backspace);
  QQuickItem* emptied = ui.item(field);
  if (!emptied || !emptied->property("text").toString().isEmpty()) {
    ADD_FAILURE() << std::string(field) << " not emptied";
    return false;
  }
  return ui.type_into(field, text);
}

// The server answers the authentication, its information and the list of
// waiting messages, then stops: the download and everything after it find
// the connection closed, until the script is cleared.
void stop_after_the_list(LoopbackServer& server) {
  for (Endpoint endpoint : {Endpoint::Download, Endpoint::Ack, Endpoint::Nack, Endpoint::Status, Endpoint::Wait})
    server.drop_connection(endpoint, LoopbackServer::kAlways);
}

TEST(UserFaults, ServerStoppedMidSynchronisationLosesNothingAndTheNextOneCompletes) {
  HttpsExchange exchange;
  ScenarioUser& alice = exchange.alice;
  ScenarioUser& bob = exchange.bob;
  ASSERT_NO_FATAL_FAILURE(exchange.set_up(alice));
  ASSERT_NO_FATAL_FAILURE(exchange.set_up(bob));
  ASSERT_NO_FATAL_FAILURE(exchange.alice_writes(kText));
  LoopbackServer& server = exchange.https.server();
  ASSERT_EQ(server.messages().size(), 1u);

  ASSERT_NO_FATAL_FAILURE(bob.open_conversations());
  stop_after_the_list(server);
  ASSERT_TRUE(bob.ui().click("conversations_sync_button"));
  ASSERT_TRUE(bob.ui().wait_until([&] { return !bob.window().conversations_sync_busy(); },
                                  "the end of the interrupted synchronisation"));
  EXPECT_GE(server.count(Endpoint::Download), 1u);
  // The page says why in French, and what was done before the stop.
  const QString stopped = QStringLiteral("Serveur injoignable");
  EXPECT_EQ(bob.window().conversations_status(), stopped);
  ASSERT_TRUE(bob.ui().wait_for_item("conversations_status_line"));
  EXPECT_EQ(bob.ui().texts("conversations_status_line"), QStringList{stopped});
  const QString report = QStringLiteral("Bureau : rien de nouveau — arrêt : ") + stopped;
  EXPECT_EQ(bob.window().conversations_sync_report(), report);
  EXPECT_EQ(bob.ui().texts("conversations_info_line"), QStringList{report});
  EXPECT_EQ(bob.ui().find("pending_contacts_panel"), nullptr);
  EXPECT_TRUE(bob.ui().item("conversations_empty_state"));
  // Nothing lost: the message waits on the server, unacknowledged, and
  // Alice's thread still holds it.
  ASSERT_EQ(server.messages().size(), 1u);
  EXPECT_FALSE(server.messages()[0].acknowledged);
  EXPECT_EQ(alice.thread_texts(), QStringList{kText});

  // The server is back: the next synchronisation completes and brings the
  // held sender with the message; accepted, it is read in the thread.
  server.clear_script();
  ASSERT_NO_FATAL_FAILURE(bob.sync_conversations());
  EXPECT_EQ(bob.window().conversations_sync_report(), QStringLiteral("Bureau : 1 confirmation(s) en attente"));
  EXPECT_EQ(bob.ui().find("conversations_status_line"), nullptr);
  ASSERT_NO_FATAL_FAILURE(bob.accept_held_sender(alice.person().shown_name(), kText));
  ASSERT_NO_FATAL_FAILURE(bob.open_thread(alice.person().shown_name()));
  ASSERT_TRUE(bob.ui().wait_until([&] { return bob.thread_texts() == QStringList{kText}; }, "the message read"));
  EXPECT_TRUE(server.messages()[0].acknowledged);
}

TEST(UserFaults, ARefusedSenderAndItsMessageAreNeverShown) {
  HttpsExchange exchange;
  ScenarioUser& alice = exchange.alice;
  ScenarioUser& bob = exchange.bob;
  ASSERT_NO_FATAL_FAILURE(exchange.set_up(alice));
  ASSERT_NO_FATAL_FAILURE(exchange.set_up(bob));
  ASSERT_NO_FATAL_FAILURE(exchange.alice_writes(kText));

  ASSERT_NO_FATAL_FAILURE(bob.open_conversations());
  ASSERT_NO_FATAL_FAILURE(bob.sync_conversations());
  ASSERT_TRUE(bob.ui().wait_for_item("pending_contacts_panel"));
  EXPECT_EQ(bob.ui().texts("pending_sender_name"), QStringList{alice.person().shown_name()});
  ASSERT_TRUE(bob.ui().click("reject_contact_button"));
  ASSERT_TRUE(bob.ui().wait_until([&] { return bob.window().pending_contacts_model_rows().isEmpty(); },
                                  "the refused sender gone"));
  ASSERT_TRUE(bob.ui().wait_until([&] { return bob.ui().find("pending_contacts_panel") == nullptr; },
                                  "the held senders' panel gone"));
  EXPECT_EQ(bob.window().conversations_status(), QString());
  EXPECT_TRUE(bob.window().threads_model_rows().isEmpty());
  EXPECT_TRUE(bob.conversation_names().isEmpty());
  EXPECT_TRUE(bob.ui().item("conversations_empty_state"));
  EXPECT_FALSE(bob.ui().shows_text(kText));
  // Refused for good: the server has its answer, the next synchronisation
  // brings nothing, and the directory did not take the sender in.
  ASSERT_EQ(exchange.https.server().messages().size(), 1u);
  EXPECT_TRUE(exchange.https.server().messages()[0].acknowledged);
  ASSERT_NO_FATAL_FAILURE(bob.sync_conversations());
  EXPECT_EQ(bob.window().conversations_sync_report(), QStringLiteral("Bureau : rien de nouveau"));
  EXPECT_EQ(bob.ui().find("pending_contacts_panel"), nullptr);
  EXPECT_FALSE(bob.ui().shows_text(kText));
  ASSERT_TRUE(bob.ui().click("new_conversation_button"));
  ASSERT_TRUE(bob.ui().wait_for_page(PageNumber::DirectoryPage));
  ASSERT_TRUE(bob.ui().wait_until([&] { return !bob.window().directory_busy(); }, "the directory's load"));
  EXPECT_TRUE(bob.window().directory_users_model_rows().isEmpty());
  EXPECT_FALSE(bob.ui().shows_text(alice.person().firstname + QLatin1Char(' ') + alice.person().lastname));
}

// A password refused on its page: the French error under the field, the field
// keeps what was typed, the page stays; the right password then goes through.
struct PasswordCase {
  const char* what;
  std::function<void(ScenarioUser&)> reach;  // leads to the form
  const char* field;
  const char* submit;  // the button, or null for Enter in the field
  const char* status_item;
  const QString& (AppWindow::*status)() const;
  const QString& (AppWindow::*input)() const;
  QString expected;
  PageNumber page;
  const bool& (AppWindow::*busy)() const;
  bool key_password;  // else the application password
  std::function<bool(ScenarioUser&)> succeeded;
};

TEST(UserFaults, WrongPasswordsAreRefusedOnTheirPageAndTheFieldKeepsWhatWasTyped) {
  HttpsExchange exchange;
  ScenarioUser& alice = exchange.alice;
  ASSERT_NO_FATAL_FAILURE(exchange.set_up(alice));

  const std::vector<PasswordCase> cases = {
      {.what = "application password, unlock page",
       .reach = [](ScenarioUser& user) { ASSERT_NO_FATAL_FAILURE(user.lock()); },
       .field = "unlock_password",
       .submit = nullptr,
       .status_item = "unlock_status",
       .status = &AppWindow::unlock_status,
       .input = &AppWindow::unlock_password_input,
       .expected = QStringLiteral("mot de passe incorrect"),
       .page = PageNumber::UnlockPage,
       .busy = &AppWindow::unlock_busy,
       .key_password = false,
       .succeeded = [](ScenarioUser& user) { return user.ui().wait_for_page(PageNumber::HomePage); }},
      {.what = "key password, the server row's panel on the home page",
       .reach =
           [](ScenarioUser& user) {
             ASSERT_EQ(user.window().current_page(), PageNumber::HomePage);
             ASSERT_NO_FATAL_FAILURE(user.click_home_server_row());
             ASSERT_TRUE(user.ui().wait_for_item("server_unlock_popup"));
           },
       .field = "server_unlock_password",
       .submit = "server_unlock_button",
       .status_item = "server_unlock_status",
       .status = &AppWindow::server_unlock_status,
       .input = &AppWindow::server_unlock_password_input,
       .expected = QStringLiteral("mot de passe incorrect"),
       .page = PageNumber::HomePage,
       .busy = &AppWindow::server_unlock_busy,
       .key_password = true,
       .succeeded = [](ScenarioUser& user) { return user.ui().wait_for_page(PageNumber::ConversationsPage); }},
      {.what = "key password, the key page",
       .reach =
           [](ScenarioUser& user) {
             ASSERT_NO_FATAL_FAILURE(user.lock());
             ASSERT_NO_FATAL_FAILURE(user.unlock());
             ASSERT_TRUE(user.ui().click("nav_settings"));
             ASSERT_TRUE(user.ui().wait_for_page(PageNumber::SettingsPage));
             ASSERT_TRUE(user.ui().click("key_entry"));
             ASSERT_TRUE(user.ui().wait_for_page(PageNumber::KeyPage));
             ASSERT_TRUE(user.ui().wait_for_item("locked_key_panel"));
           },
       .field = "key_unlock_password_field",
       .submit = nullptr,
       .status_item = "key_unlock_status_line",
       .status = &AppWindow::key_unlock_status,
       .input = &AppWindow::key_unlock_password_input,
       .expected = QStringLiteral("mot de passe incorrect"),
       .page = PageNumber::KeyPage,
       .busy = &AppWindow::key_unlock_busy,
       .key_password = true,
       .succeeded = [](ScenarioUser& user) { return user.ui().wait_for_item("unlocked_key_panel") != nullptr; }},
  };

  const QString wrong = QStringLiteral("Pas-le-bon-mot-de-passe-31");
  for (const PasswordCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(c.reach(alice));
    UserDriver& ui = alice.ui();
    AppWindow& window = alice.window();
    QQuickItem* field = ui.item(c.field);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->property("echoMode").toInt(), 2) << "not a password field";  // TextInput.Password
    ASSERT_TRUE(retype(ui, c.field, wrong));
    if (c.submit)
      ASSERT_TRUE(ui.click(c.submit));
    else
      ui.press_enter();
    ASSERT_TRUE(ui.wait_until([&] { return !(window.*c.busy)() && !(window.*c.status)().isEmpty(); }, "the refusal"));
    EXPECT_EQ((window.*c.status)(), c.expected);
    EXPECT_EQ(ui.texts(c.status_item), QStringList{c.expected});
    EXPECT_EQ(window.current_page(), c.page);
    EXPECT_EQ((window.*c.input)(), wrong);
    ASSERT_TRUE(ui.item(c.field));
    EXPECT_EQ(ui.item(c.field)->property("text").toString(), wrong);
    EXPECT_FALSE(window.content_key_unlocked());

    ASSERT_TRUE(retype(ui, c.field, c.key_password ? alice.person().key_password : alice.person().app_password));
    if (c.submit)
      ASSERT_TRUE(ui.click(c.submit));
    else
      ui.press_enter();
    ASSERT_TRUE(c.succeeded(alice));
    EXPECT_EQ((window.*c.status)(), QString());
    EXPECT_EQ((window.*c.input)(), QString());
    EXPECT_EQ(window.content_key_unlocked(), c.key_password);
  }
}

// Server information whose signature is not the server's administrator's:
// refused with its French text wherever it is brought in, nothing changed.
TEST(UserFaults, ServerInformationSignedBySomeoneElseIsRefusedWithItsText) {
  HttpsExchange exchange;
  ScenarioUser& alice = exchange.alice;
  UserDriver& ui = alice.ui();
  AppWindow& window = alice.window();
  ASSERT_NO_FATAL_FAILURE(alice.first_run());
  ASSERT_NO_FATAL_FAILURE(alice.create_key());
  const fs::path request = alice.export_signature_request();
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  const Administrator::Answer answer =
      exchange.admin.answer_request(request, alice.person().server_user_id, exchange.https.connection_json(), "Bureau");
  ASSERT_NO_FATAL_FAILURE(exchange.https.open_account(alice.person().server_user_id, answer.public_key_der));
  const std::string other_signature =
      velnari_test_support::make_server_info_document({.signer = FixtureKey::Admin2,
                                                       .server_user_id = alice.person().server_user_id,
                                                       .label = "Bureau",
                                                       .connection_json = exchange.https.connection_json()});
  const QString refused = QStringLiteral("signature invalide — document falsifié ou mauvaise clé admin");

  // Added from a folder whose server information another administrator signed.
  const fs::path forged = alice.files() / "dossier-falsifie";
  fs::create_directories(forged);
  for (const char* name : {"admin.json", "moi.json"}) fs::copy_file(answer.folder / name, forged / name);
  velnari_test_support::write_file(forged / "info.json", other_signature);
  ASSERT_TRUE(ui.click("nav_servers"));
  ASSERT_TRUE(ui.wait_for_page(PageNumber::ServersPage));
  alice.dialogs().script(forged);
  ASSERT_TRUE(ui.click("choose_admin_folder_button"));
  ASSERT_TRUE(ui.wait_until([&] { return !window.admin_folder_path().isEmpty(); }, "the chosen folder"));
  ASSERT_TRUE(ui.click("add_server_button"));
  ASSERT_TRUE(
      ui.wait_until([&] { return !window.servers_busy() && !window.servers_status().isEmpty(); }, "the refusal"));
  EXPECT_TRUE(window.servers_status().contains(refused)) << window.servers_status().toStdString();
  EXPECT_EQ(ui.texts("servers_status_text"), QStringList{window.servers_status()});
  EXPECT_TRUE(window.servers_model_rows().isEmpty());
  EXPECT_TRUE(ui.item("servers_empty_slot"));
  EXPECT_FALSE(fs::exists(alice.data() / "servers") && !fs::is_empty(alice.data() / "servers"));

  // The administrator's own folder is added; the same forged information,
  // applied from the server's page, is refused there, and the server keeps
  // its connection and its stored files.
  ASSERT_NO_FATAL_FAILURE(alice.add_server(answer.folder));
  ASSERT_TRUE(ui.click("server_row_" + alice.server_id().toStdString()));
  ASSERT_TRUE(ui.wait_for_page(PageNumber::ServerDetailPage));
  ASSERT_TRUE(ui.wait_until([&] { return !window.server_connection_text().isEmpty(); }, "the server's connection"));
  const QString connection = window.server_connection_text();
  const auto stored = [&] {
    std::map<fs::path, std::vector<std::uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(alice.data() / "servers"))
      if (entry.is_regular_file()) files[entry.path()] = velnari_test_support::read_file(entry.path());
    return files;
  };
  const auto before = stored();
  ASSERT_FALSE(before.empty());
  alice.dialogs().script(forged / "info.json");
  ASSERT_TRUE(ui.click("update_connection_row"));
  ASSERT_TRUE(
      ui.wait_until([&] { return !window.server_info_update_busy() && !window.server_info_update_status().isEmpty(); },
                    "the refusal on the server's page"));
  EXPECT_TRUE(window.server_info_update_status().contains(refused)) << window.server_info_update_status().toStdString();
  EXPECT_EQ(ui.texts("server_info_update_text"), QStringList{window.server_info_update_status()});
  EXPECT_EQ(window.server_connection_text(), connection);
  EXPECT_EQ(window.current_page(), PageNumber::ServerDetailPage);
  EXPECT_EQ(stored(), before);
}

// A server's page reached again by its back button after another server was
// opened from the home page names that other server: it shows that server's
// lines, and its forms act on it, never on the one shown before.
TEST(UserFaults, TheServersPageReachedBackShowsAndActsOnTheServerItNames) {
  testing_support::ConfigFolder config;
  ScenarioUser alice(testing_support::camille());
  UserDriver& ui = alice.ui();
  AppWindow& window = alice.window();
  ASSERT_NO_FATAL_FAILURE(alice.first_run());
  ASSERT_NO_FATAL_FAILURE(alice.create_key());
  const fs::path request = alice.export_signature_request();
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  Administrator admin;
  const auto folder_of = [&](const char* share, const char* label) {
    fs::create_directories(alice.files() / share);
    const std::string connection =
        R"({"type":"repertoire_local","chemin":")" + (alice.files() / share).string() + R"("})";
    return admin.answer_request(request, alice.person().server_user_id, connection, label).folder;
  };
  ASSERT_NO_FATAL_FAILURE(alice.add_server(folder_of("partage-a", "Bureau")));
  const QString a_id = alice.server_id();
  alice.dialogs().script(folder_of("partage-b", "Siège"));
  ASSERT_TRUE(ui.click("choose_admin_folder_button"));
  ASSERT_TRUE(ui.wait_until([&] { return !window.admin_folder_path().isEmpty(); }, "the second folder"));
  ASSERT_TRUE(ui.click("add_server_button"));
  ASSERT_TRUE(ui.wait_until([&] { return !window.servers_busy() && window.servers_model_rows().size() == 2; },
                            "both servers listed"));
  QString b_id;
  for (const ServerItem& row : window.servers_model_rows())
    if (row.server_id != a_id) b_id = row.server_id;
  const auto open_page_of = [&](const QString& id) {
    ASSERT_TRUE(ui.click("server_row_" + id.toStdString()));
    ASSERT_TRUE(ui.wait_for_page(PageNumber::ServerDetailPage));
  };

  // Each server's own connection line, then B's page with its rename form open.
  ASSERT_NO_FATAL_FAILURE(open_page_of(a_id));
  const QStringList a_lines = ui.texts("connection_line");
  ASSERT_NO_FATAL_FAILURE(alice.go_back(PageNumber::ServersPage));
  ASSERT_NO_FATAL_FAILURE(open_page_of(b_id));
  const QStringList b_lines = ui.texts("connection_line");
  ASSERT_NE(a_lines, b_lines);
  ASSERT_TRUE(ui.click("rename_server_row"));
  ASSERT_TRUE(ui.wait_for_item("rename_server_dialog"));

  // Home, A's row, its conversations, a new conversation, then back.
  ASSERT_NO_FATAL_FAILURE(alice.go_back(PageNumber::ServersPage));
  ASSERT_NO_FATAL_FAILURE(alice.go_back(PageNumber::HomePage));
  ASSERT_NO_FATAL_FAILURE(alice.click_home_server_row());
  ASSERT_TRUE(ui.wait_for_page(PageNumber::ConversationsPage));
  ASSERT_TRUE(ui.click("new_conversation_button"));
  ASSERT_TRUE(ui.wait_for_page(PageNumber::DirectoryPage));
  ASSERT_NO_FATAL_FAILURE(alice.go_back(PageNumber::ServerDetailPage));

  EXPECT_EQ(ui.texts("nav_title"), QStringList{QStringLiteral("Bureau")});
  EXPECT_EQ(ui.texts("connection_line"), a_lines);
  EXPECT_EQ(ui.find("rename_server_dialog"), nullptr);
  ASSERT_TRUE(ui.item("rename_server_row"));
  ASSERT_TRUE(ui.item("update_connection_row"));
  EXPECT_EQ(ui.item("update_connection_row")->property("title").toString(),
            QStringLiteral("Mettre à jour la connexion"));

  // The rename form opened now renames A, the server shown.
  ASSERT_TRUE(ui.click("rename_server_row"));
  ASSERT_TRUE(ui.wait_for_item("rename_server_field"));
  EXPECT_EQ(ui.item("rename_server_field")->property("text").toString(), QStringLiteral("Bureau"));
  ASSERT_TRUE(ui.type_into("rename_server_field", QStringLiteral(" principal")));
  ASSERT_TRUE(ui.click("rename_validate"));
  ASSERT_TRUE(ui.wait_for_text(QStringLiteral("Bureau principal")));
  ASSERT_TRUE(ui.click("nav_servers"));
  ASSERT_TRUE(ui.wait_until(
      [&] {
        QStringList labels;
        for (const ServerItem& row : window.servers_model_rows())
          labels << (row.server_id == a_id ? QStringLiteral("A:") : QStringLiteral("B:")) + row.label;
        labels.sort();
        return labels == QStringList{QStringLiteral("A:Bureau principal"), QStringLiteral("B:Siège")};
      },
      "A renamed, B unchanged"));
}

}  // namespace
}  // namespace reraderavi::app
