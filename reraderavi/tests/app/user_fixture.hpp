#pragma once

// The people of the interface scenarios. A ScenarioUser is one person at one
// real window with the real controller, on a data folder of their own, whose
// file dialogs are scripted; its steps do through the pages what the person
// does (first run, key creation, signature request, adding the server,
// importing a contact, sending, synchronising, accepting a held sender,
// locking...), and each checks the screen the step ends on, through the
// window's properties and the pages' items. The Administrator answers a
// signature request with the folder a server is added from; the HttpsService
// is the loopback server the accounts live on.
//
// Steps fail through GoogleTest: call them under ASSERT_NO_FATAL_FAILURE.

#include "app/controller.hpp"
#include "reraderavi/app/app_window.hpp"
#include "scripted_file_dialogs.hpp"
#include "user_driver.hpp"
#include "velnari_test_support/fixture_keys.hpp"
#include "velnari_test_support/loopback_server.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace reraderavi::app::testing_support {

// XDG_CONFIG_HOME on a fresh folder while it lives (the preferences are the
// process's, shared by every window of a scenario), restored afterwards.
class ConfigFolder {
 public:
  ConfigFolder();
  ~ConfigFolder();
  ConfigFolder(const ConfigFolder&) = delete;
  ConfigFolder& operator=(const ConfigFolder&) = delete;
  std::filesystem::path path() const { return dir_.path(); }

 private:
  velnari_test_support::TempDir dir_;
  std::optional<std::string> previous_;
};

// The pictures of the tour: saved only when VELNARI_TOUR_DIR names a folder,
// as <folder>/<name>.png.
void save_tour_picture(UserDriver& user, std::string_view name);

// The loopback HTTPS server of a scenario, running once constructed.
class HttpsService {
 public:
  HttpsService();
  velnari_test_support::LoopbackServer& server() { return server_; }
  // The connection description an administrator writes into the server information.
  std::string connection_json() const;
  // Opens the account `server_user_id` for the key whose SPKI DER is `public_key_der`.
  void open_account(std::string_view server_user_id, const std::vector<std::uint8_t>& public_key_der);

 private:
  velnari_test_support::LoopbackServer server_;
};

// An administrator of the fixture keys (Admin1 by default).
class Administrator {
 public:
  struct Answer {
    std::filesystem::path folder;       // info.json, admin.json, moi.json
    std::filesystem::path certificate;  // moi.json: the user's certificate, also a contact document for others
    std::vector<std::uint8_t> public_key_der;
  };

  explicit Administrator(velnari_test_support::FixtureKey key = velnari_test_support::FixtureKey::Admin1);
  // Signs the request file and makes the folder for a server whose account
  // for that user is `server_user_id`, reached through `connection_json`.
  Answer answer_request(const std::filesystem::path& request_file, std::string_view server_user_id,
                        std::string_view connection_json, std::string_view label = "Bureau");

 private:
  velnari_test_support::FixtureKey key_;
  velnari_test_support::TempDir dir_;
  int answers_ = 0;
};

struct Person {
  QString firstname;
  QString lastname;
  QString role;
  std::string server_user_id;  // the account the administrator opens for this person
  QString app_password = QStringLiteral("Lanterne-Brume-Cobalt-1987!");
  QString key_password = QStringLiteral("cheval-agrafe-batterie-correcte-42");
  // The name the pages show: "Camille MARTIN".
  QString shown_name() const { return firstname + QLatin1Char(' ') + lastname.toUpper(); }
};

// The two people of the scenarios.
Person camille();
Person julien();

class ScenarioUser {
 public:
  // Starts the window and the controller on a fresh data folder and shows the
  // start screen; start() again after the window was closed reopens the same folder.
  explicit ScenarioUser(Person person);
  ~ScenarioUser();
  ScenarioUser(const ScenarioUser&) = delete;
  ScenarioUser& operator=(const ScenarioUser&) = delete;

  const Person& person() const { return person_; }
  UserDriver& ui() { return *driver_; }
  AppWindow& window() { return *window_; }
  ScriptedFileDialogs& dialogs() { return *dialogs_; }
  // The state behind the window, for what the screen cannot show (a benchmark's
  // look at the session's secrets).
  AppState& app() { return *controller_->app; }
  std::filesystem::path data() const { return dir_.path() / "donnees"; }
  // A folder of the person's own files (what they export and receive).
  std::filesystem::path files() const { return dir_.path() / "fichiers"; }
  // The server added from the administrator's folder, once added.
  const QString& server_id() const { return server_id_; }
  const QString& server_label() const { return server_label_; }

  // The first run: from the start screen, the application password on the
  // first-run page; ends on the home page with the key locked. A `picture`
  // name saves the tour's picture of the filled form.
  void first_run(std::string_view picture = {});
  // Settings, then the key page: creates the key (RSA-4096) through its form;
  // ends on the key page with the key unlocked and its fingerprint shown. A
  // `picture` name saves the tour's picture of the filled form.
  void create_key(std::string_view picture = {});
  // On the key page: the signature request with the person's names, saved
  // through the save dialog; answers the written file.
  std::filesystem::path export_signature_request();
  // The servers page: the administrator's folder chosen in the dialog, then
  // added; ends on the servers page with the server listed.
  void add_server(const std::filesystem::path& admin_folder);
  // The home page, then the server's row: ends on its conversation list.
  void open_conversations();
  // On the home page: waits for the server's row and clicks it.
  void click_home_server_row();
  // From the conversation list, the directory: imports the contact document
  // chosen in the dialog; ends on the directory with the contact's card.
  void import_contact(const std::filesystem::path& document, const Person& contact);
  // From the directory, "discuss" on the contact's card: ends on the thread.
  void discuss_with(const Person& contact);
  // On the thread page: types the message, sends it; ends with it shown.
  void send(const QString& text);
  // On the conversation list: the synchronise button; ends when it finished.
  void sync_conversations();
  // On the conversation list: the held sender, with the start of `message`,
  // and their "Confirmer et ajouter"; ends with the sender gone from the held
  // ones and their thread listed.
  void accept_held_sender(const QString& shown_name, const QString& message);
  // On the conversation list: opens the thread with that contact.
  void open_thread(const QString& shown_name);
  // On the thread page: the rail's synchronise button; ends when it finished.
  void sync_thread();
  // Settings: turns the permanent connection on or off; ends on the home page.
  void set_permanent_connection(bool on);
  // The rail's lock: ends on the unlock page.
  void lock();
  // On the unlock page: the application password; ends on the home page.
  void unlock();
  // On the home page with the key locked: the server's row, then the key
  // password in its panel; ends on the server's conversation list.
  void unlock_key_and_open_conversations();
  // The rail's back button.
  void go_back(PageNumber expected);

  // The texts of the thread's bubbles, oldest first, and their footers.
  QStringList thread_texts();
  QStringList thread_footers();
  // The contact names of the conversation list's rows.
  QStringList conversation_names();

 private:
  void start();

  Person person_;
  velnari_test_support::TempDir dir_;
  std::shared_ptr<ScriptedFileDialogs> dialogs_;
  std::unique_ptr<AppWindow> window_;
  std::optional<Controller> controller_;
  std::unique_ptr<UserDriver> driver_;
  QString server_id_;
  QString server_label_;
};

// Two people, an administrator and the loopback HTTPS server: the exchange
// as the people do it through their windows, step by step. Before each step
// it tells `on_step` the step's name; with `tour` set it saves the pictures
// of the tour (under VELNARI_TOUR_DIR only).
class HttpsExchange {
 public:
  HttpsExchange();

  ConfigFolder config;
  HttpsService https;
  Administrator admin;
  ScenarioUser alice;
  ScenarioUser bob;
  std::function<void(std::string_view)> on_step;
  bool tour = false;

  // A person's first run, key, signature request, the administrator's
  // answer (the account opened on the server) and the server added.
  void set_up(ScenarioUser& user, std::string_view tour_prefix = {});
  // Alice imports Bob's certificate, opens the thread and sends `text`.
  void alice_writes(const QString& text);
  // Bob synchronises, sees Alice held, accepts her, reads `text` and answers.
  // With `by_itself`, the permanent connection brings the held sender: Bob
  // presses no synchronise button.
  void bob_accepts_and_answers(const QString& text, const QString& answer, bool by_itself = false);
  // Alice sees the answer and her own message "Reçu"; with `by_itself` she
  // presses nothing (the permanent connection brings it).
  void alice_reads_answer(const QString& text, const QString& answer, bool by_itself = false);
  // Each locks, unlocks and finds the thread as it was.
  void both_lock_and_unlock(const QString& text, const QString& answer);

  // Both people's certificates, once set up (contact documents for the other).
  const Administrator::Answer& answer_of(const ScenarioUser& user) const;

 private:
  void step(std::string_view name);
  void picture(ScenarioUser& user, std::string_view name);

  Administrator::Answer alice_answer_;
  Administrator::Answer bob_answer_;
};

}  // namespace reraderavi::app::testing_support
