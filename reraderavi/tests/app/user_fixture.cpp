/*
 * Builds the people and surroundings for the application's tests. Each ScenarioUser owns a real
 * window, its controller over its own data folder with scripted file dialogs, and a UserDriver,
 * and walks the pages through that driver as a person would: first run, key creation, signature
 * request, adding a server, then conversations, threads, locking and unlocking. An Administrator
 * signs a user's exported request and writes the folder that the user adds as a server, and
 * HttpsService opens that user's account on the loopback server. HttpsExchange chains these steps
 * for two people, and its order matters: both set_up calls must come before alice_writes, which
 * imports bob's certificate. Every step asserts and expects the page the previous step left, so
 * callers wrap each step in ASSERT_NO_FATAL_FAILURE.
 */
#include "user_fixture.hpp"

#include "controller_test_support.hpp"
#include "qt_print.hpp"
#include "session/session_test_fixture.hpp"
#include "reraderavi_protocole/wire/ids.hpp"
#include "rsa_core/keys.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "window_grab.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QTest>

#include <cstdlib>

namespace reraderavi::app::testing_support {
namespace {

namespace fs = std::filesystem;

// Reads the whole file. A failed read is a non-fatal failure naming the path, and the call then
// answers an empty string so that the caller goes on.
std::string text_of(const fs::path& file) {
  auto bytes = velnari_commun::read_whole_file(file);
  EXPECT_TRUE(bytes.has_value()) << file;
  return bytes.value_or(std::string());
}

// Gives a path in the QString form that the window's properties hold, so chosen folders and
// written files can be compared with them.
QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

// Keeps the previous value so it can be restored, then points XDG_CONFIG_HOME at dir_, overwriting
// any value, for as long as this object lives.
ConfigFolder::ConfigFolder() {
  if (const char* value = std::getenv("XDG_CONFIG_HOME")) previous_ = value;
  ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
}

// Restores the previous value, or removes the variable when there was none, so later tests see the
// environment they had before.
ConfigFolder::~ConfigFolder() {
  if (previous_)
    ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

// Does nothing unless VELNARI_TOUR_DIR is set and not empty. With it set to /t, the name
// "02-accueil" becomes /t/02-accueil.png. A picture that cannot be saved is a non-fatal failure.
void save_tour_picture(UserDriver& user, std::string_view name) {
  const char* folder = std::getenv("VELNARI_TOUR_DIR");
  if (!folder || !*folder) return;
  fs::create_directories(folder);
  const fs::path path = fs::path(folder) / (std::string(name) + ".png");
  EXPECT_TRUE(save_window_picture(user.quick(), q(path))) << "cannot save " << path;
}

// Waits until the server serves, so no user's first request finds it still starting.
HttpsService::HttpsService() { session_test::wait_until_serving(server_); }

// The connection text that the administrator signs into the server information: the server's base
// URL with its pin.
std::string HttpsService::connection_json() const {
  return session_test::http_connection(server_.base_url(), {server_.pin()});
}

// The id must read as a UUID and the DER key must parse; either failure is fatal and no account is
// added. The server stores the key as PEM.
void HttpsService::open_account(std::string_view server_user_id, const std::vector<std::uint8_t>& public_key_der) {
  auto id = reraderavi_protocole::wire::id_from_uuid_text(server_user_id);
  ASSERT_TRUE(id.has_value()) << server_user_id;
  auto key = rsa_core::public_key_from_der(public_key_der);
  ASSERT_TRUE(key.has_value());
  server_.add_account(*id, rsa_core::public_key_to_pem(*key));
}

// key_ is the fixture key that signs both the certificates and the server information this
// administrator writes.
Administrator::Administrator(velnari_test_support::FixtureKey key) : key_(key) {}

// Writes one folder per answer: info.json signed with the same key, admin.json, and moi.json,
// which is the signed request. The public key DER comes from the request's base64 "key_public"
// field, or is empty when that field does not decode.
Administrator::Answer Administrator::answer_request(const fs::path& request_file, std::string_view server_user_id,
                                                    std::string_view connection_json, std::string_view label) {
  const std::string request = text_of(request_file);
  const std::string certificate = velnari_test_support::sign_signature_request(request, {.issuer = key_});
  Answer answer;
  // The counter is incremented before use, so the first answer goes to dossier-1 and the second to
  // dossier-2. Two answers from one administrator never share a folder.
  answer.folder = dir_.path() / ("dossier-" + std::to_string(++answers_));
  fs::create_directories(answer.folder);
  answer.certificate = answer.folder / "moi.json";
  velnari_test_support::write_file(answer.folder / "info.json", velnari_test_support::make_server_info_document(
                                                                    {.signer = key_,
                                                                     .server_user_id = std::string(server_user_id),
                                                                     .label = std::string(label),
                                                                     .connection_json = std::string(connection_json)}));
  velnari_test_support::write_file(answer.folder / "admin.json", velnari_test_support::admin_document());
  velnari_test_support::write_file(answer.certificate, certificate);
  // nlohmann throws on text that is not JSON, and at() throws when "key_public" is missing.
  const auto parsed = nlohmann::json::parse(request);
  answer.public_key_der =
      velnari_commun::base64_decode(parsed.at("key_public").get<std::string>()).value_or(std::vector<std::uint8_t>{});
  return answer;
}

// dialogs_ is made before start() because start hands it to the controller; the files folder
// exists before any dialog is scripted to point inside it.
ScenarioUser::ScenarioUser(Person person)
    : person_(std::move(person)), dialogs_(std::make_shared<ScriptedFileDialogs>()) {
  fs::create_directories(files());
  start();
}

ScenarioUser::~ScenarioUser() {
  // What is still running finishes before the window goes, so that no
  // worker outlives the folders it writes to.
  if (controller_) controller_->permanent_connection_switch->store(false);
  if (window_) {
    (void)QTest::qWaitFor(
        [this] {
          AppWindow& w = *window_;
          return !w.send_busy() && !w.thread_sync_busy() && !w.conversations_sync_busy() && !w.home_busy() &&
                 !w.servers_busy() && !w.directory_busy() && !w.key_creation_busy() && !w.signature_request_busy() &&
                 !w.unlock_busy() && !w.app_password_creation_busy() && !w.server_unlock_busy();
        },
        int(kUserWait.count()));
  }
  // The permanent connection's loop for the server ends at its next turn,
  // after its long poll, while the server still answers.
  if (controller_ && !server_id_.isEmpty()) {
    (void)QTest::qWaitFor([this] { return !controller_->servers_being_synced->contains(server_id_.toStdString()); },
                          int(kUserWait.count()));
  }
  // The driver goes first because it points at the window, then the controller that acts on the
  // window, and the window last.
  driver_.reset();
  controller_.reset();
  window_.reset();
}

// The data folder reaches the controller through a table environment, so everything the
// application stores lands under data(). The window is shown and exposed before any click, because
// clicks need a window on screen.
void ScenarioUser::start() {
  auto created = app_window_new();
  ASSERT_TRUE(created) << created.error().toStdString();
  window_ = std::move(*created);
  auto controller =
      start_controller(*window_, table_environment({{"VELNARI_RERADERAVI_DATA_DIR", data().string()}}), dialogs_);
  ASSERT_TRUE(controller) << controller.error();
  controller_ = std::move(*controller);
  driver_ = std::make_unique<UserDriver>(*window_);
  window_->quick_window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->quick_window()));
}

// The start page must be the first-run page, which a fresh data folder leads to. The picture is
// taken once both fields are filled, and Enter in the confirm field submits the form. An empty
// creation status after the busy flag falls means no error was reported.
void ScenarioUser::first_run(std::string_view picture) {
  UserDriver& ui = *driver_;
  window_->choose_start_page();
  ASSERT_TRUE(ui.wait_for_page(PageNumber::FirstRunPage));
  ASSERT_TRUE(ui.item("first_run_title"));
  ASSERT_TRUE(ui.type_into("first_run_password", person_.app_password));
  ASSERT_TRUE(ui.item("first_run_meter"));
  ASSERT_TRUE(ui.type_into("first_run_confirm", person_.app_password));
  if (!picture.empty()) save_tour_picture(ui, picture);
  ui.press_enter();
  ASSERT_TRUE(ui.wait_for_page(PageNumber::HomePage));
  ASSERT_TRUE(ui.wait_until([this] { return !window_->app_password_creation_busy(); }, "the end of the creation"));
  EXPECT_EQ(window_->app_password_creation_status(), QString());
  EXPECT_TRUE(ui.shows_text(QStringLiteral("Accueil")));
  EXPECT_TRUE(ui.shows_text(QStringLiteral("Clé de chiffrement verrouillée")));
  EXPECT_TRUE(ui.item("home_empty_slot"));
}

// Starts from any page that shows nav_settings, and ends on the key page with the key unlocked and
// the creation form gone.
void ScenarioUser::create_key(std::string_view picture) {
  UserDriver& ui = *driver_;
  ASSERT_TRUE(ui.click("nav_settings"));
  ASSERT_TRUE(ui.wait_for_page(PageNumber::SettingsPage));
  ASSERT_TRUE(ui.click("key_entry"));
  ASSERT_TRUE(ui.wait_for_page(PageNumber::KeyPage));
  ASSERT_TRUE(ui.wait_for_item("key_creation_form"));
  EXPECT_TRUE(ui.shows_text(QStringLiteral("Créer ma clé")));
  ASSERT_TRUE(ui.type_into("key_creation_password_field", person_.key_password));
  EXPECT_GE(window_->key_creation_password_score(), 3);
  ASSERT_TRUE(ui.type_into("key_creation_confirm_field", person_.key_password));
  if (!picture.empty()) save_tour_picture(ui, picture);
  ASSERT_TRUE(ui.click("create_key_button"));
  // Key creation is the slowest step, so it gets the full kUserWait bound.
  ASSERT_TRUE(ui.wait_until([this] { return !window_->key_creation_busy(); }, "the end of the key creation"));
  ASSERT_EQ(window_->key_creation_status(), QString());
  EXPECT_TRUE(window_->key_exists());
  EXPECT_TRUE(window_->content_key_unlocked());
  ASSERT_TRUE(ui.wait_for_item("unlocked_key_panel"));
  EXPECT_EQ(ui.find("key_creation_form"), nullptr);
  EXPECT_EQ(window_->key_fingerprint_text().size(), 79);
  EXPECT_EQ(ui.texts("key_fingerprint_line"), QStringList{window_->key_fingerprint_text()});
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT needs a function returning void. Callers
// therefore check HasFatalFailure after this call. It must start on the key page that create_key
// leaves.
fs::path ScenarioUser::export_signature_request() {
  UserDriver& ui = *driver_;
  const fs::path destination = files() / "demande_signature.json";
  EXPECT_EQ(window_->current_page(), PageNumber::KeyPage);
  EXPECT_TRUE(ui.type_into("signature_request_firstname_field", person_.firstname));
  EXPECT_TRUE(ui.type_into("signature_request_lastname_field", person_.lastname));
  EXPECT_TRUE(ui.type_into("signature_request_role_field", person_.role));
  // The dialog is scripted before the click, so the save dialog opened by the button answers this
  // destination.
  dialogs_->script(destination);
  EXPECT_TRUE(ui.click("signature_request_button"));
  EXPECT_TRUE(ui.wait_until([this] { return !window_->signature_request_busy(); }, "the end of the request"));
  const QString written = QStringLiteral("Demande écrite -> ") + q(destination);
  EXPECT_EQ(window_->signature_request_status(), written);
  EXPECT_EQ(ui.texts("signature_request_status_line"), QStringList{written});
  EXPECT_TRUE(fs::exists(destination));
  return destination;
}

// Expects the empty server list, so it serves only for a person's first server, and reads row 0 as
// that server. The id and label it keeps are what open_conversations, unlock and the destructor
// rely on.
void ScenarioUser::add_server(const fs::path& admin_folder) {
  UserDriver& ui = *driver_;
  ASSERT_TRUE(ui.click("nav_servers"));
  ASSERT_TRUE(ui.wait_for_page(PageNumber::ServersPage));
  ASSERT_TRUE(ui.item("servers_empty_slot"));
  dialogs_->script(admin_folder);
  ASSERT_TRUE(ui.click("choose_admin_folder_button"));
  // A folder refused before stays chosen until another one is.
  ASSERT_TRUE(ui.wait_until([&] { return window_->admin_folder_path() == q(admin_folder); }, "the chosen folder"));
  EXPECT_EQ(ui.texts("admin_folder_text"), QStringList{q(admin_folder)});
  ASSERT_TRUE(ui.click("add_server_button"));
  ASSERT_TRUE(ui.wait_until([this] { return !window_->servers_busy() && window_->servers_model_rows().size() == 1; },
                            "the added server in the list"));
  EXPECT_EQ(window_->servers_status(), QString());
  EXPECT_EQ(window_->current_page(), PageNumber::ServersPage);
  const ServerItem& row = window_->servers_model_rows()[0];
  server_id_ = row.server_id;
  server_label_ = row.label;
  ASSERT_TRUE(ui.wait_for_item("server_row_" + server_id_.toStdString()));
  EXPECT_TRUE(ui.shows_text(server_label_));
  EXPECT_EQ(ui.find("servers_empty_slot"), nullptr);
  EXPECT_TRUE(window_->admin_folder_path().isEmpty());
}

// Each click is followed by settle(), so the next find sees the new page and not the replaced one
// still waiting for deletion. The loop stops at the home page, or on a page without nav_back, and
// the wait then asserts the home page.
void ScenarioUser::open_conversations() {
  UserDriver& ui = *driver_;
  if (window_->current_page() != PageNumber::HomePage) {
    // Every page but the home page has a back button to it.
    while (window_->current_page() != PageNumber::HomePage && ui.find("nav_back")) {
      ASSERT_TRUE(ui.click("nav_back"));
      ui.settle();
    }
  }
  ASSERT_TRUE(ui.wait_for_page(PageNumber::HomePage));
  ASSERT_NO_FATAL_FAILURE(click_home_server_row());
  ASSERT_TRUE(ui.wait_for_page(PageNumber::ConversationsPage));
  ASSERT_TRUE(ui.wait_for_text(server_label_));
  EXPECT_EQ(window_->current_server_id(), server_id_);
  EXPECT_TRUE(ui.item("conversations_header"));
}

// The outer row, named by the server id, is waited for first. The inner row is located within it
// again on each attempt, so a reload of the list is followed to the new delegate.
void ScenarioUser::click_home_server_row() {
  UserDriver& ui = *driver_;
  const std::string row = "home_server_row_" + server_id_.toStdString();
  ASSERT_TRUE(ui.wait_for_item(row));
  ASSERT_TRUE(ui.click([&] { return ui.find_within(row, "home_server_list_row"); }, "home_server_list_row"));
}

// The directory's own load must end before the document is chosen, so the import does not run
// against a load still under way.
void ScenarioUser::import_contact(const fs::path& document, const Person& contact) {
  UserDriver& ui = *driver_;
  ASSERT_EQ(window_->current_page(), PageNumber::ConversationsPage);
  ASSERT_TRUE(ui.click("new_conversation_button"));
  ASSERT_TRUE(ui.wait_for_page(PageNumber::DirectoryPage));
  ASSERT_TRUE(ui.wait_until([this] { return !window_->directory_busy(); }, "the directory's load"));
  dialogs_->script(document);
  ASSERT_TRUE(ui.click("choose_key_document_button"));
  ASSERT_TRUE(ui.wait_until([this] { return !window_->key_document_path().isEmpty(); }, "the chosen document"));
  EXPECT_EQ(ui.texts("key_document_line"), QStringList{q(document)});
  ASSERT_TRUE(ui.click("import_document_button"));
  ASSERT_TRUE(
      ui.wait_until([this] { return !window_->directory_busy() && !window_->directory_users_model_rows().isEmpty(); },
                    "the imported contact"));
  EXPECT_EQ(window_->directory_status(), QString());
  ASSERT_TRUE(ui.wait_for_text(contact.shown_name()));
  EXPECT_EQ(ui.find("contacts_empty_state"), nullptr);
}

// The locator maps the contact's model row to its card through file_name, and does so again on
// each attempt. When no row bears the contact's shown name it answers null and the click fails,
// naming the contact.
void ScenarioUser::discuss_with(const Person& contact) {
  UserDriver& ui = *driver_;
  ASSERT_EQ(window_->current_page(), PageNumber::DirectoryPage);
  const auto button = [&]() -> QQuickItem* {
    for (const ContactItem& row : window_->directory_users_model_rows())
      if (row.firstname + QLatin1Char(' ') + row.lastname == contact.shown_name())
        return ui.find_within("contact_card_" + row.file_name.toStdString(), "discuss_button");
    return nullptr;
  };
  ASSERT_TRUE(ui.click(button, "discuss_button of " + contact.shown_name().toStdString()));
  ASSERT_TRUE(ui.wait_for_page(PageNumber::ThreadPage));
  ASSERT_TRUE(ui.wait_for_text(contact.shown_name()));
  EXPECT_EQ(window_->current_thread_title(), contact.shown_name());
  ASSERT_TRUE(ui.item("message_field"));
}

// Counts the rows before sending, so the wait asks for exactly one new row. The draft must then be
// empty, and the bubble shows the text once the list's delegates catch up with the model.
void ScenarioUser::send(const QString& text) {
  UserDriver& ui = *driver_;
  ASSERT_EQ(window_->current_page(), PageNumber::ThreadPage);
  const auto before = window_->messages_model_rows().size();
  ASSERT_TRUE(ui.type_into("message_field", text));
  EXPECT_EQ(window_->message_draft(), text);
  ASSERT_TRUE(ui.click("send_button"));
  ASSERT_TRUE(
      ui.wait_until([&] { return !window_->send_busy() && window_->messages_model_rows().size() == before + 1; },
                    "the sent message in the thread"));
  EXPECT_EQ(window_->thread_status(), QString());
  EXPECT_EQ(window_->message_draft(), QString());
  ASSERT_TRUE(ui.wait_until([&] { return thread_texts().contains(text); }, "the sent message's bubble"));
}

// A synchronisation that brought nothing to report leaves the report empty; the info line is
// checked only when there is one.
void ScenarioUser::sync_conversations() {
  UserDriver& ui = *driver_;
  ASSERT_EQ(window_->current_page(), PageNumber::ConversationsPage);
  ASSERT_TRUE(ui.click("conversations_sync_button"));
  ASSERT_TRUE(ui.wait_until([this] { return !window_->conversations_sync_busy(); }, "the end of the synchronisation"));
  EXPECT_EQ(window_->conversations_status(), QString());
  if (!window_->conversations_sync_report().isEmpty()) {
    EXPECT_TRUE(ui.wait_for_item("conversations_info_line"));
    EXPECT_EQ(ui.texts("conversations_info_line"), QStringList{window_->conversations_sync_report()});
  }
}

// Exactly one held sender is expected. Its preview must be a non-empty start of the message: the
// preview "Bonjour" passes for "Bonjour Julien, voici…".
void ScenarioUser::accept_held_sender(const QString& shown_name, const QString& message) {
  UserDriver& ui = *driver_;
  ASSERT_EQ(window_->current_page(), PageNumber::ConversationsPage);
  ASSERT_TRUE(ui.wait_for_item("pending_contacts_panel"));
  EXPECT_EQ(ui.texts("pending_sender_name"), QStringList{shown_name});
  // The start of the held message.
  const QStringList previews = ui.texts("pending_preview");
  ASSERT_EQ(previews.size(), 1);
  EXPECT_FALSE(previews[0].isEmpty());
  EXPECT_TRUE(message.startsWith(previews[0])) << previews[0].toStdString();
  // A held message is not in any thread before the sender is accepted.
  EXPECT_FALSE(conversation_names().contains(shown_name));
  ASSERT_TRUE(ui.click("confirm_contact_button"));
  // The models change first and the pages' items after, so the model, the panel's disappearance
  // and the thread's row are waited for in that order.
  ASSERT_TRUE(ui.wait_until(
      [this] { return window_->pending_contacts_model_rows().isEmpty() && !window_->threads_model_rows().isEmpty(); },
      "the accepted sender's thread"));
  ASSERT_TRUE(ui.wait_until([&] { return ui.find("pending_contacts_panel") == nullptr; }, "the held senders gone"));
  ASSERT_TRUE(ui.wait_until([&] { return conversation_names().contains(shown_name); }, "the thread's row"));
}

// Rows are matched by their title property, not by object name, because every row has the same
// name.
void ScenarioUser::open_thread(const QString& shown_name) {
  UserDriver& ui = *driver_;
  ASSERT_EQ(window_->current_page(), PageNumber::ConversationsPage);
  const auto row = [&]() -> QQuickItem* {
    for (QQuickItem* candidate : ui.find_all("conversation_row"))
      if (candidate->property("title").toString() == shown_name) return candidate;
    return nullptr;
  };
  const std::string name = "conversation_row of " + shown_name.toStdString();
  // The list loads on a worker after the page opened.
  ASSERT_TRUE(ui.wait_until([&] { return row() != nullptr; }, name));
  ASSERT_TRUE(ui.click(row, name));
  ASSERT_TRUE(ui.wait_for_page(PageNumber::ThreadPage));
  EXPECT_EQ(window_->current_thread_title(), shown_name);
  ASSERT_TRUE(ui.wait_for_text(shown_name));
  ASSERT_TRUE(ui.wait_until([this] { return !window_->thread_sync_busy(); }, "the thread's load"));
}

// Starts on the thread page and passes when the synchronisation ends with an empty thread status.
void ScenarioUser::sync_thread() {
  UserDriver& ui = *driver_;
  ASSERT_EQ(window_->current_page(), PageNumber::ThreadPage);
  ASSERT_TRUE(ui.click("nav_sync"));
  ASSERT_TRUE(
      ui.wait_until([this] { return !window_->thread_sync_busy(); }, "the end of the thread's synchronisation"));
  EXPECT_EQ(window_->thread_status(), QString());
}

// Clicks only when the switch differs from on, so asking for the state it already has leaves it
// alone. After the wait the switch is found again rather than kept, since the page may have
// replaced it. Ends back on the home page.
void ScenarioUser::set_permanent_connection(bool on) {
  UserDriver& ui = *driver_;
  ASSERT_TRUE(ui.click("nav_settings"));
  ASSERT_TRUE(ui.wait_for_page(PageNumber::SettingsPage));
  QQuickItem* toggle = ui.item("permanent_connection_switch");
  ASSERT_TRUE(toggle);
  if (toggle->property("checked").toBool() != on) {
    ASSERT_TRUE(ui.click("permanent_connection_switch"));
  }
  ASSERT_TRUE(ui.wait_until([&] { return window_->permanent_connection_checked() == on; }, "the switch's new state"));
  ASSERT_TRUE(toggle = ui.item("permanent_connection_switch"));
  EXPECT_EQ(toggle->property("checked").toBool(), on);
  ASSERT_TRUE(ui.click("nav_back"));
  ASSERT_TRUE(ui.wait_for_page(PageNumber::HomePage));
}

// Works from any page that shows nav_lock, and the key must be locked afterwards.
void ScenarioUser::lock() {
  UserDriver& ui = *driver_;
  ASSERT_TRUE(ui.click("nav_lock"));
  ASSERT_TRUE(ui.wait_for_page(PageNumber::UnlockPage));
  ASSERT_TRUE(ui.item("unlock_title"));
  EXPECT_FALSE(window_->content_key_unlocked());
}

// Needs server_id_ from add_server: the home row named after it is waited for so the home page is
// fully loaded.
void ScenarioUser::unlock() {
  UserDriver& ui = *driver_;
  ASSERT_EQ(window_->current_page(), PageNumber::UnlockPage);
  ASSERT_TRUE(ui.type_into("unlock_password", person_.app_password));
  ui.press_enter();
  ASSERT_TRUE(ui.wait_for_page(PageNumber::HomePage));
  EXPECT_EQ(window_->unlock_status(), QString());
  EXPECT_EQ(window_->unlock_password_input(), QString());
  ASSERT_TRUE(ui.wait_for_item("home_server_row_" + server_id_.toStdString()));
}

// The home server row opens the key password popup while the key is locked; a correct password
// leads to that server's conversations.
void ScenarioUser::unlock_key_and_open_conversations() {
  UserDriver& ui = *driver_;
  ASSERT_EQ(window_->current_page(), PageNumber::HomePage);
  EXPECT_TRUE(ui.shows_text(QStringLiteral("Clé de chiffrement verrouillée")));
  ASSERT_NO_FATAL_FAILURE(click_home_server_row());
  ASSERT_TRUE(ui.wait_for_item("server_unlock_popup"));
  ASSERT_TRUE(ui.type_into("server_unlock_password", person_.key_password));
  ASSERT_TRUE(ui.click("server_unlock_button"));
  ASSERT_TRUE(ui.wait_for_page(PageNumber::ConversationsPage));
  EXPECT_TRUE(window_->content_key_unlocked());
  EXPECT_EQ(window_->current_server_id(), server_id_);
}

// Clicks nav_back once and fails unless the page reached is the one expected.
void ScenarioUser::go_back(PageNumber expected) {
  ASSERT_TRUE(driver_->click("nav_back"));
  ASSERT_TRUE(driver_->wait_for_page(expected));
}

// The texts of the message bubbles, in the order of the item tree.
QStringList ScenarioUser::thread_texts() { return driver_->texts("message_content"); }
QStringList ScenarioUser::thread_footers() { return driver_->texts("message_footer"); }

// The titles of every shown conversation row, in the order of the item tree.
QStringList ScenarioUser::conversation_names() {
  QStringList names;
  for (QQuickItem* row : driver_->find_all("conversation_row")) names.push_back(row->property("title").toString());
  return names;
}

// Only these four fields are set here; the other fields of Person keep the values Person gives
// them.
Person camille() {
  return {.firstname = QStringLiteral("Camille"),
          .lastname = QStringLiteral("Martin"),
          .role = QStringLiteral("Comptable"),
          .server_user_id = "ca3111e0-0000-4000-8000-000000000011"};
}
Person julien() {
  return {.firstname = QStringLiteral("Julien"),
          .lastname = QStringLiteral("Moreau"),
          .role = QStringLiteral("Juriste"),
          .server_user_id = "1a11e400-0000-4000-8000-000000000012"};
}

// alice is Camille and bob is Julien, so alice's messages go to Julien.
HttpsExchange::HttpsExchange() : alice(camille()), bob(julien()) {}

// on_step is optional; when it is set, it hears each step's French name before the step runs.
void HttpsExchange::step(std::string_view name) {
  if (on_step) on_step(name);
}

void HttpsExchange::picture(ScenarioUser& user, std::string_view name) {
  if (tour) save_tour_picture(user.ui(), name);
}

// Chosen by address: any user that is not alice gets bob's answer.
const Administrator::Answer& HttpsExchange::answer_of(const ScenarioUser& user) const {
  return &user == &alice ? alice_answer_ : bob_answer_;
}

void HttpsExchange::set_up(ScenarioUser& user, std::string_view tour_prefix) {
  // Pictures are taken only when a tour is on and the caller gave a prefix.
  const bool pictures = tour && !tour_prefix.empty();
  step("premier lancement");
  ASSERT_NO_FATAL_FAILURE(user.first_run(pictures ? "01-premier-lancement" : ""));
  if (pictures) picture(user, "02-accueil");
  step("création de la clé");
  ASSERT_NO_FATAL_FAILURE(user.create_key(pictures ? "03-creation-de-cle" : ""));
  step("demande de signature");
  const fs::path request = user.export_signature_request();
  // export_signature_request cannot ASSERT, so a fatal failure inside it is caught here.
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  if (pictures) picture(user, "04-demande-de-signature");
  step("signature par l'admin");
  Administrator::Answer answer =
      admin.answer_request(request, user.person().server_user_id, https.connection_json(), "Bureau");
  ASSERT_NO_FATAL_FAILURE(https.open_account(user.person().server_user_id, answer.public_key_der));
  (&user == &alice ? alice_answer_ : bob_answer_) = answer;
  step("ajout du serveur");
  ASSERT_NO_FATAL_FAILURE(user.add_server(answer.folder));
  EXPECT_EQ(user.server_label(), QStringLiteral("Bureau"));
  if (pictures) picture(user, "05-serveur-ajoute");
}

// Needs bob set up already, because it imports bob_answer_.certificate. Ends on alice's thread
// with her message marked "Envoyé".
void HttpsExchange::alice_writes(const QString& text) {
  step("conversations");
  ASSERT_NO_FATAL_FAILURE(alice.open_conversations());
  EXPECT_TRUE(alice.ui().item("conversations_empty_state"));
  step("import du contact");
  ASSERT_NO_FATAL_FAILURE(alice.import_contact(bob_answer_.certificate, bob.person()));
  picture(alice, "06-contact-importe");
  step("ouverture du fil");
  ASSERT_NO_FATAL_FAILURE(alice.discuss_with(bob.person()));
  step("envoi");
  ASSERT_NO_FATAL_FAILURE(alice.send(text));
  EXPECT_EQ(alice.thread_texts(), QStringList{text});
  ASSERT_TRUE(
      alice.ui().wait_until([&] { return alice.thread_footers().value(0).endsWith(QStringLiteral("— Envoyé")); },
                            "the message's footer \"Envoyé\""));
  picture(alice, "07-message-envoye");
}

void HttpsExchange::bob_accepts_and_answers(const QString& text, const QString& answer, bool by_itself) {
  step("conversations du destinataire");
  ASSERT_NO_FATAL_FAILURE(bob.open_conversations());
  // With by_itself set, nothing is synchronised by hand: the held sender must come on its own.
  // Otherwise a manual synchronisation must report exactly one confirmation waiting.
  if (by_itself) {
    step("attente de l'expéditeur");
    ASSERT_TRUE(bob.ui().wait_for_item("pending_contacts_panel"));
  } else {
    step("synchronisation du destinataire");
    ASSERT_NO_FATAL_FAILURE(bob.sync_conversations());
    EXPECT_EQ(bob.window().conversations_sync_report(), QStringLiteral("Bureau : 1 confirmation(s) en attente"));
  }
  ASSERT_TRUE(bob.ui().wait_for_item("pending_contacts_panel"));
  picture(bob, "08-expediteur-en-attente");
  step("acceptation de l'expéditeur");
  ASSERT_NO_FATAL_FAILURE(bob.accept_held_sender(alice.person().shown_name(), text));
  step("lecture");
  ASSERT_NO_FATAL_FAILURE(bob.open_thread(alice.person().shown_name()));
  ASSERT_TRUE(bob.ui().wait_until([&] { return bob.thread_texts() == QStringList{text}; }, "the received message"));
  step("réponse");
  ASSERT_NO_FATAL_FAILURE(bob.send(answer));
  EXPECT_EQ(bob.thread_texts(), (QStringList{text, answer}));
  picture(bob, "09-message-lu-et-reponse");
}

// Starts on the thread page that alice_writes left. With by_itself set, no synchronisation is
// started here and the answer must arrive on its own. Alice's own message ends up marked "Reçu",
// and the answer's footer has no delivery mark.
void HttpsExchange::alice_reads_answer(const QString& text, const QString& answer, bool by_itself) {
  ASSERT_EQ(alice.window().current_page(), PageNumber::ThreadPage);
  if (!by_itself) {
    step("synchronisation de l'expéditeur");
    ASSERT_NO_FATAL_FAILURE(alice.sync_thread());
  } else {
    step("attente de la réponse");
  }
  ASSERT_TRUE(alice.ui().wait_until(
      [&] {
        return alice.thread_texts() == QStringList{text, answer};
      },
      "the answer in the thread"));
  ASSERT_TRUE(alice.ui().wait_until([&] { return alice.thread_footers().value(0).endsWith(QStringLiteral("— Reçu")); },
                                    "the own message's footer \"Reçu\""));
  // The answer is someone else's: no delivery state under it.
  EXPECT_FALSE(alice.thread_footers().value(1).contains(QStringLiteral("—")));
  picture(alice, "10-reponse-recue");
}

void HttpsExchange::both_lock_and_unlock(const QString& text, const QString& answer) {
  // Runs for each person in turn, alice first; only alice's pass saves pictures. Each person must
  // find the single thread with the other person, and both messages in it, after relocking and
  // unlocking.
  for (ScenarioUser* user : {&alice, &bob}) {
    const bool first = user == &alice;
    const Person& other = first ? bob.person() : alice.person();
    step("verrouillage");
    ASSERT_NO_FATAL_FAILURE(user->lock());
    if (first) picture(*user, "11-verrouillage");
    step("déverrouillage");
    ASSERT_NO_FATAL_FAILURE(user->unlock());
    step("déverrouillage de la clé");
    ASSERT_NO_FATAL_FAILURE(user->unlock_key_and_open_conversations());
    ASSERT_TRUE(user->ui().wait_until([&] { return user->conversation_names() == QStringList{other.shown_name()}; },
                                      "the thread still listed"));
    if (first) picture(*user, "12-conversations-apres-deverrouillage");
    step("réouverture du fil");
    ASSERT_NO_FATAL_FAILURE(user->open_thread(other.shown_name()));
    ASSERT_TRUE(user->ui().wait_until(
        [&] {
          return user->thread_texts() == QStringList{text, answer};
        },
        "both messages still in the thread"));
  }
}

}  // namespace reraderavi::app::testing_support
