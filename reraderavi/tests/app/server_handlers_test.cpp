// The server callbacks on a window without its QML, over a real data folder:
// the administrator's folder and the addition, opening, renaming, deleting,
// the connection update from a new server information document, and the
// home page's synchronisation of every server.

#include "app/server_handlers.hpp"
#include "app/navigation_handlers.hpp"
#include "app/presentation.hpp"
#include "controller_test_support.hpp"
#include "scripted_file_dialogs.hpp"
#include "session/session_test_fixture.hpp"
#include "reraderavi/store/servers/server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;
using namespace session_test;
using testing_support::run_posted;
using testing_support::ScriptedFileDialogs;
using testing_support::wait_until;
using velnari_test_support::LoopbackServer;

// The exact status expected when an add is asked for with no folder chosen.
const QString kNoFolder = QStringLiteral("Choisissez d'abord le dossier remis par l'admin.");

// Each test gets a fresh temporary folder, a window without QML, app state over the data folder
// and the server handlers registered on it. A test that needs other options registers the handlers
// again with its own.
class ServerHandlers : public testing::Test {
 protected:
  void SetUp() override {
    // Alice's key and the app password must exist before the handlers run. An ASSERT inside SetUp
    // stops the test if the password cannot be defined.
    install_key(data(), FixtureKey::Alice);
    ASSERT_TRUE(define_app_password(*app, kAppPassword, kAppPassword).has_value());
    // The reload callback counts each call and then forwards it to the real reload_servers. The
    // model still fills, and tests can wait for a reload by comparing counts.
    register_server_handlers(window, {.link = link,
                                      .app = app,
                                      .picked_admin_folder = picked,
                                      .file_dialogs = dialogs,
                                      .reload_servers = [this](const InterfaceLink& l, std::shared_ptr<AppState> a) {
                                        ++server_reloads;
                                        reload_servers(l, std::move(a));
                                      }});
  }

  // The same path given to new_app_state below.
  fs::path data() const { return dir.path() / "donnees"; }

  // An administrator's folder for Alice; `with_info` false leaves the server information out.
  fs::path admin_folder(const std::string& name, std::string_view connection_json, bool with_info = true,
                        std::string_view label = "Bureau") {
    // Writes info.json (only when `with_info` is true), admin.json and moi.json. Calling it again
    // with the same name rewrites the files in place, because create_directories does not fail on
    // an existing folder.
    const fs::path folder = dir.path() / name;
    fs::create_directories(folder);
    if (with_info)
      velnari_test_support::write_file(folder / "info.json",
                                       make_server_info(user_id_of(FixtureKey::Alice), connection_json, label));
    velnari_test_support::write_file(folder / "admin.json", velnari_test_support::admin_document());
    velnari_test_support::write_file(folder / "moi.json", velnari_test_support::member_document(FixtureKey::Alice));
    return folder;
  }
  std::string folder_connection_json() {
    // All servers in a test share the one "partage" folder as their connection.
    fs::create_directories(dir.path() / "partage");
    return folder_connection(dir.path() / "partage");
  }
  Server add_server(std::string_view connection_json, std::string_view label = "Bureau") {
    // Imports directly through the store rather than the window, so no handler runs and no reload
    // is counted. The folder is named after the label, so two labels make two folders. On failure
    // the EXPECT records it and a default Server is returned.
    auto server = import_server_folder(*app, admin_folder("admin-" + std::string(label), connection_json, true, label));
    EXPECT_TRUE(server.has_value()) << error_text(server);
    return server.value_or(Server{});
  }

  bool reloaded_since(int before) {
    // Results arrive later than the call that asks for them, so this polls until the counter
    // passes the value taken before.
    return wait_until([&] { return server_reloads > before; });
  }

  // Members initialise in declaration order. `dir` must come before `app`, whose initialiser calls
  // data(), and `window` before `link`, which wraps it.
  TempDir dir;
  AppWindow window;
  InterfaceLink link{WindowHandle(window), std::make_shared<SessionGeneration>()};
  std::shared_ptr<AppState> app = new_app_state(data());
  // Shared with the handlers, so tests can set or read the chosen folder directly.
  std::shared_ptr<PickedPathSlot> picked = std::make_shared<PickedPathSlot>();
  std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
  int server_reloads = 0;
};

// The script starts empty, so the first dialog answers as a cancel.
TEST_F(ServerHandlers, ChoosingTheAdministratorsFolder) {
  window.set_servers_status(QStringLiteral("ancienne erreur"));
  // Cancelled: nothing changes.
  window.choose_admin_folder();
  // Waits for the recorded request, then run_posted delivers anything the handler posted back.
  // Only after that can the checks show that nothing changed.
  ASSERT_TRUE(wait_until([&] { return dialogs->requests().size() == 1; }));
  run_posted();
  EXPECT_EQ(window.admin_folder_path(), QString());
  EXPECT_EQ(window.servers_status(), QStringLiteral("ancienne erreur"));
  EXPECT_FALSE(picked->copy().has_value());
  EXPECT_EQ(dialogs->requests()[0],
            (DialogRequest{.kind = DialogRequest::Kind::ChooseFolder,
                           .title = QStringLiteral("Choisir le dossier remis par l'admin pour ce serveur")}));

  // An accented name with a space checks that the path reaches the window unaltered. The folder
  // need not exist.
  const fs::path folder = dir.path() / "dossier été";
  dialogs->script(folder);
  window.choose_admin_folder();
  ASSERT_TRUE(wait_until([&] { return !window.admin_folder_path().isEmpty(); }));
  EXPECT_EQ(window.admin_folder_path(), QString::fromStdString(folder.string()));
  // A successful choice clears the old error and fills the shared slot.
  EXPECT_EQ(window.servers_status(), QString());
  EXPECT_EQ(picked->copy(), folder);
}

TEST_F(ServerHandlers, AddingAServerFromTheFolder) {
  struct Case {
    const char* name;
    bool chosen;
    bool with_info;
    bool added;
  };
  // Only the third case has both a chosen folder and the server information, so only it adds a
  // server.
  const Case cases[] = {
      {"no folder chosen", false, true, false},
      {"a folder without the server information", true, false, false},
      {"the administrator's folder", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no folder chosen and an old error, so that clearing the error is
    // visible.
    picked->clear();
    window.set_admin_folder_path({});
    window.set_servers_status(QStringLiteral("ancienne erreur"));
    const fs::path folder =
        admin_folder(std::string("admin-") + (c.with_info ? "1" : "0"), folder_connection_json(), c.with_info);
    // In the first case the folder exists but is never chosen, so the handler has nothing to
    // import.
    if (c.chosen) {
      picked->replace(folder);
      window.set_admin_folder_path(QString::fromStdString(folder.string()));
    }
    const int before = server_reloads;
    window.add_server_from_folder();
    // With no folder, the refusal is set during the call itself. Busy is never set, and no reload
    // happens even after posted work runs.
    if (!c.chosen) {
      EXPECT_EQ(window.servers_status(), kNoFolder);
      EXPECT_FALSE(window.servers_busy());
      run_posted();
      EXPECT_EQ(server_reloads, before);
      continue;
    }
    // With a folder, busy is set and the old error cleared at once, before the import finishes.
    EXPECT_TRUE(window.servers_busy());
    EXPECT_EQ(window.servers_status(), QString());
    ASSERT_TRUE(wait_until([&] { return !window.servers_busy(); }));
    ASSERT_TRUE(reloaded_since(before));
    // A successful import clears the choice in both the window and the slot, and the list gets one
    // row labelled "Bureau".
    if (c.added) {
      EXPECT_EQ(window.servers_status(), QString());
      EXPECT_EQ(window.admin_folder_path(), QString());
      EXPECT_FALSE(picked->copy().has_value());
      ASSERT_TRUE(wait_until([&] { return window.servers_model_rows().size() == 1; }));
      EXPECT_EQ(window.servers_model_rows()[0].label, QStringLiteral("Bureau"));
    } else {
      // The folder stays chosen so that the user can try again.
      EXPECT_NE(window.servers_status(), QString());
      EXPECT_EQ(window.admin_folder_path(), QString::fromStdString(folder.string()));
      EXPECT_EQ(picked->copy(), folder);
    }
  }
}

// A second folder is picked while the first import runs. Once it ends, both the slot and the
// window still hold the second choice.
TEST_F(ServerHandlers, AFolderPickedDuringTheImportStaysChosen) {
  const fs::path first = admin_folder("admin-a", folder_connection_json());
  picked->replace(first);
  window.add_server_from_folder();
  const fs::path second = dir.path() / "autre";
  picked->replace(second);
  window.set_admin_folder_path(QStringLiteral("autre"));
  ASSERT_TRUE(wait_until([&] { return !window.servers_busy(); }));
  EXPECT_EQ(picked->copy(), second);
  EXPECT_EQ(window.admin_folder_path(), QStringLiteral("autre"));
}

// Each case installs a key before opening the page, so the identity line follows the key files
// present at that moment.
TEST_F(ServerHandlers, OpeningAServer) {
  const Server server = add_server(folder_connection_json());
  const auto alice = velnari_test_support::member_identity(FixtureKey::Alice);
  struct Case {
    const char* name;
    FixtureKey key;  // the user's key files when the page opens
    bool identity_kept;
    QString identity;
  };
  const Case cases[] = {
      {"with its organisation certificate", FixtureKey::Alice, true,
       QStringLiteral("Vous êtes : ") + display_contact_name(alice.firstname, alice.lastname) +
           QStringLiteral(" sur ce serveur")},
      // Messages no longer carry the certificate, so the page must not claim it still holds.
      {"after a key change", FixtureKey::Carol, true,
       QStringLiteral("Certificat d'organisation établi pour une ancienne clé : faites une nouvelle demande de "
                      "signature")},
      {"without identity.json", FixtureKey::Carol, false,
       QStringLiteral("Aucun certificat d'organisation pour ce serveur")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases run in order on the same server, so the third case also finds Carol's key. It
    // additionally removes identity.json.
    install_key(data(), c.key);
    if (!c.identity_kept) fs::remove(data() / "servers" / server.server_id / "identity.json");
    // Every field below is set to "x", so the loop after open_server shows that opening empties
    // each one.
    window.set_directory_status(QStringLiteral("x"));
    window.set_key_document_path(QStringLiteral("x"));
    window.set_contact_removal_id(QStringLiteral("x"));
    window.set_rename_server_id(QStringLiteral("x"));
    window.set_server_deletion_id(QStringLiteral("x"));
    window.set_server_info_update_status(QStringLiteral("x"));
    window.set_servers_status(QStringLiteral("x"));
    // The label with markup is checked to come back exactly as given.
    window.open_server(QString::fromStdString(server.server_id), QStringLiteral("Libellé <b>affiché</b>"));
    EXPECT_EQ(window.current_page(), PageNumber::ServerDetailPage);
    EXPECT_EQ(get_open_server(*app), server.server_id);
    EXPECT_EQ(window.current_server_id(), QString::fromStdString(server.server_id));
    EXPECT_EQ(window.current_server_label(), QStringLiteral("Libellé <b>affiché</b>"));
    EXPECT_EQ(window.server_connection_text(), to_qstring(describe_server_connection(server)));
    EXPECT_EQ(window.server_identity_text(), c.identity);
    for (const QString& emptied :
         {window.directory_status(), window.key_document_path(), window.contact_removal_id(), window.rename_server_id(),
          window.server_deletion_id(), window.server_info_update_status(), window.servers_status()})
      EXPECT_EQ(emptied, QString());
  }
  // A server that is not in the list: no connection line, no failure.
  window.open_server(QStringLiteral("00000000-0000-4000-8000-00000000dead"), QStringLiteral("Parti"));
  EXPECT_EQ(window.server_connection_text(), QString());
  EXPECT_EQ(window.current_page(), PageNumber::ServerDetailPage);
}

// The lists are filled by hand. Reopening the same server keeps them, and switching to another
// server empties them.
TEST_F(ServerHandlers, AnotherServerOpenedEmptiesTheListsOfThePreviousOne) {
  const Server first = add_server(folder_connection_json(), "Premier");
  const Server second = add_server(folder_connection_json(), "Second");
  window.open_server(QString::fromStdString(first.server_id), QStringLiteral("Premier"));
  window.set_threads_model({ThreadItem{.contact_name = QStringLiteral("Camille")}});
  window.set_directory_users_model({ContactItem{.file_name = QStringLiteral("c.json")}});
  // The same server again keeps them.
  window.open_server(QString::fromStdString(first.server_id), QStringLiteral("Premier"));
  EXPECT_EQ(window.threads_model_rows().size(), 1);
  window.open_server(QString::fromStdString(second.server_id), QStringLiteral("Second"));
  EXPECT_TRUE(window.threads_model_rows().isEmpty());
  EXPECT_TRUE(window.directory_users_model_rows().isEmpty());
}

TEST_F(ServerHandlers, DeletingEndsOnTheServersPage) {
  const Server server = add_server(folder_connection_json());
  struct Case {
    const char* name;
    std::string server_id;
    bool fails;
  };
  // The second case deletes the id that the first case already removed, so the deletion fails but
  // still lands on the servers page.
  const Case cases[] = {
      {"the open server", server.server_id, false},
      {"a server already gone", server.server_id, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.open_server(QString::fromStdString(c.server_id), QStringLiteral("Bureau"));
    window.set_servers_status(QStringLiteral("ancienne erreur"));
    const int before = server_reloads;
    window.delete_server(QString::fromStdString(c.server_id));
    // Busy and the cleared status are visible as soon as the call returns.
    EXPECT_TRUE(window.servers_busy());
    EXPECT_EQ(window.servers_status(), QString());
    ASSERT_TRUE(wait_until([&] { return !window.servers_busy(); }));
    EXPECT_EQ(window.current_page(), PageNumber::ServersPage);
    // A status appears exactly when the case is expected to fail.
    EXPECT_EQ(window.servers_status() != QString(), c.fails) << window.servers_status().toStdString();
    ASSERT_TRUE(reloaded_since(before));
    ASSERT_TRUE(wait_until([&] { return window.servers_model_rows().isEmpty(); }));
    EXPECT_FALSE(fs::exists(data() / "servers" / c.server_id));
  }
}

TEST_F(ServerHandlers, RenamingShowsTheLabelOrItsRefusal) {
  const Server server = add_server(folder_connection_json());
  const QString id = QString::fromStdString(server.server_id);
  struct Case {
    const char* name;
    QString label;
    QString status;
    QString shown_label;
  };
  // The label is kept as typed, spaces and markup included. A blank label and one made only of
  // zero-width characters are both refused. A refusal leaves the shown label at the last accepted
  // one, "  Siège <i>Lyon</i> ".
  const Case cases[] = {
      {"a label with spaces kept", QStringLiteral("  Siège <i>Lyon</i> "), QString(),
       QStringLiteral("  Siège <i>Lyon</i> ")},
      {"a blank label", QStringLiteral("   "), QStringLiteral("libellé requis"),
       QStringLiteral("  Siège <i>Lyon</i> ")},
      {"a label of invisible characters only", QStringLiteral("\u200c\u200d\u200b"), QStringLiteral("libellé requis"),
       QStringLiteral("  Siège <i>Lyon</i> ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case opens with an empty label, so "Bureau" is used. Later cases keep whatever
    // label is now current.
    window.open_server(
        id, window.current_server_label().isEmpty() ? QStringLiteral("Bureau") : window.current_server_label());
    // The form sends, then closes, keeping the typed text.
    window.set_rename_server_input(c.label);
    window.set_servers_status(QStringLiteral("ancienne erreur"));
    const int before = server_reloads;
    window.rename_open_server(id, c.label);
    // Right after the call the status is cleared and busy is not set. The outcome only shows once
    // the reload has happened.
    EXPECT_EQ(window.servers_status(), QString());
    EXPECT_FALSE(window.servers_busy());
    ASSERT_TRUE(reloaded_since(before));
    EXPECT_EQ(window.current_server_label(), c.shown_label);
    EXPECT_TRUE(window.servers_status().contains(c.status)) << window.servers_status().toStdString();
    EXPECT_EQ(window.servers_status().isEmpty(), c.status.isEmpty());
    // A refusal opens the form again on the page, on the text typed.
    EXPECT_EQ(window.rename_server_id(), c.status.isEmpty() ? QString() : id);
    // The typed text stays in the input whether the rename was accepted or refused.
    EXPECT_EQ(window.rename_server_input(), c.label);
    // The list row also shows the last accepted label, so a refused rename leaves the stored label
    // unchanged.
    ASSERT_TRUE(wait_until([&] {
      return window.servers_model_rows().size() == 1 && window.servers_model_rows()[0].label == c.shown_label;
    }));
  }
}

TEST_F(ServerHandlers, ARenameEndingAfterAnotherServerOpenedLeavesItsLabel) {
  const Server first = add_server(folder_connection_json(), "Premier");
  const Server second = add_server(folder_connection_json(), "Second");
  window.open_server(QString::fromStdString(second.server_id), QStringLiteral("Second"));
  const int before = server_reloads;
  // The rename targets the first server while the second is open, so its result must not change
  // the label shown.
  window.rename_open_server(QString::fromStdString(first.server_id), QStringLiteral("Nouveau"));
  ASSERT_TRUE(reloaded_since(before));
  EXPECT_EQ(window.current_server_label(), QStringLiteral("Second"));
}

// The rename waits for the data folder, which a synchronisation holds, and
// « Verrouiller » comes meanwhile: after the unlock, that server's page says
// it was not done and opens the form again on the label typed, once.
TEST_F(ServerHandlers, ARenameTheLockOvertookIsToldOnThatServersPageWithTheLabelTyped) {
  const Server server = add_server(folder_connection_json());
  const QString id = QString::fromStdString(server.server_id);
  auto notices = std::make_shared<OvertakenNotices>();
  auto no_reload = [](const InterfaceLink&, std::shared_ptr<AppState>) {};
  // Registered again with a notices object and a reload that does nothing. The navigation handlers
  // are added so that lock_application has a handler.
  register_server_handlers(window, {.link = link,
                                    .app = app,
                                    .picked_admin_folder = picked,
                                    .file_dialogs = dialogs,
                                    .reload_servers = no_reload,
                                    .notices = notices});
  register_navigation_handlers(
      window,
      {.link = link, .app = app, .return_page = std::make_shared<ReturnPageSlot>(), .reload_servers = no_reload});
  window.open_server(id, QStringLiteral("Bureau"));
  const QString typed = QStringLiteral("Siège de Lyon — équipe réseau");
  // Holding operation_lock keeps the rename waiting for the data folder.
  app->operation_lock.lock();
  window.set_rename_server_input(typed);
  window.rename_open_server(id, typed);
  // The form closes after sending. Clearing the id lets the later check show that the notice
  // reopened it.
  window.set_rename_server_id({});
  // Waits until exactly one caller is waiting on the lock, so the lock arrives while the rename is
  // still waiting.
  ASSERT_TRUE(wait_until([&] { return app->operation_lock.waiting().asked == 1; }));
  window.lock_application();
  // The lock ends the wait at once, and the result is told later.
  ASSERT_TRUE(wait_until([&] { return notices->rename.has_value(); }));
  app->operation_lock.unlock();
  // Emptied here, so the later equality shows the typed text coming back from the notice.
  window.set_rename_server_input({});

  ASSERT_TRUE(unlock_with_app_password(*app, kAppPassword).has_value());
  auto listed = list_servers(*app);
  ASSERT_TRUE(listed.has_value());
  // The stored label is unchanged, so the rename was not carried out.
  EXPECT_EQ(listed->at(0).label, "Bureau");
  window.open_server(id, QStringLiteral("Bureau"));
  EXPECT_EQ(window.servers_status(), QStringLiteral("Renommage non effectué : application verrouillée."));
  EXPECT_EQ(window.rename_server_id(), id);
  EXPECT_EQ(window.rename_server_input(), typed);
  // The second opening shows no status and no open form: the notice is given once.
  window.open_server(id, QStringLiteral("Bureau"));
  EXPECT_EQ(window.servers_status(), QString());
  EXPECT_EQ(window.rename_server_id(), QString());
}

TEST_F(ServerHandlers, UpdatingTheConnection) {
  const Server server = add_server(folder_connection_json());
  // The loopback server supplies a local HTTPS URL and its pin. The good file names Alice's user,
  // the foreign one Bob's.
  LoopbackServer https;
  const fs::path good = dir.path() / "nouvelle-info.json";
  velnari_test_support::write_file(
      good, make_server_info(user_id_of(FixtureKey::Alice), http_connection(https.base_url(), {https.pin()})));
  const fs::path foreign = dir.path() / "autre-utilisateur.json";
  velnari_test_support::write_file(
      foreign, make_server_info(user_id_of(FixtureKey::Bob), http_connection(https.base_url(), {https.pin()})));
  const QString before_text = to_qstring(describe_server_connection(server));

  struct Case {
    const char* name;
    std::optional<fs::path> chosen;
    QString status_start;  // empty: the status stays empty
    bool connection_changed;
  };
  // "?" means any non-empty status is accepted. "new information" must come last, because the
  // earlier cases compare against the connection line from before the update.
  const Case cases[] = {
      {"dialog cancelled", std::nullopt, QString(), false},
      {"a file that cannot be read", dir.path() / "absent.json", QStringLiteral("lecture impossible : "), false},
      {"information for another user", foreign, QStringLiteral("?"), false},
      {"new information", good, QStringLiteral("Connexion mise à jour."), true},
  };
  window.open_server(QString::fromStdString(server.server_id), QStringLiteral("Bureau"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.set_server_info_update_status(QStringLiteral("ancien"));
    // One answer per case. nullopt makes the dialog answer as a cancel.
    dialogs->script(c.chosen);
    window.update_server_connection();
    // Busy and the cleared status are visible at once, before the dialog answers.
    EXPECT_TRUE(window.server_info_update_busy());
    EXPECT_EQ(window.server_info_update_status(), QString());
    ASSERT_TRUE(wait_until([&] { return !window.server_info_update_busy(); }));
    const QString status = window.server_info_update_status();
    if (c.status_start.isEmpty())
      EXPECT_EQ(status, QString());
    else if (c.status_start == QStringLiteral("?"))
      EXPECT_FALSE(status.isEmpty());
    else
      EXPECT_TRUE(status.startsWith(c.status_start)) << status.toStdString();
    if (c.connection_changed) {
      EXPECT_NE(window.server_connection_text(), before_text);
      EXPECT_TRUE(window.server_connection_text().contains(QString::fromStdString(https.base_url())));
    } else {
      EXPECT_EQ(window.server_connection_text(), before_text);
    }
  }
  // Checks that the dialog was asked for as a JSON file with this title and filter.
  EXPECT_EQ(dialogs->requests().back(),
            (DialogRequest{.kind = DialogRequest::Kind::OpenFile,
                           .title = QStringLiteral("Choisir la nouvelle info serveur reçue de l'admin"),
                           .filter_name = QStringLiteral("Info serveur JSON"),
                           .extension = QStringLiteral("json")}));
}

// An open-file dialog that answers `answer` once the test opens its gate.
class GatedFileDialogs final : public FileDialogs {
 public:
  // open_file blocks on the shared future until open_gate is called. open_gate may be called only
  // once, because a second set_value on the promise throws.
  explicit GatedFileDialogs(fs::path answer) : answer_(std::move(answer)) {}
  void open_gate() { gate_.set_value(); }
  std::optional<fs::path> choose_folder(const QString&) override { return std::nullopt; }
  std::optional<fs::path> open_file(const QString&, const QString&, const QString&) override {
    opened_.wait();
    return answer_;
  }
  std::optional<fs::path> save_file(const QString&, const QString&, const QString&, const QString&) override {
    return std::nullopt;
  }

 private:
  fs::path answer_;
  std::promise<void> gate_;
  // Initialised from gate_, which is declared above it and therefore already exists.
  std::shared_future<void> opened_ = gate_.get_future().share();
};

TEST_F(ServerHandlers, AConnectionUpdateBelongsToTheServerItWasAskedFor) {
  const Server first = add_server(folder_connection_json(), "Premier");
  const Server second = add_server(folder_connection_json(), "Second");
  LoopbackServer https;
  const fs::path info = dir.path() / "nouvelle-info.json";
  velnari_test_support::write_file(
      info, make_server_info(user_id_of(FixtureKey::Alice), http_connection(https.base_url(), {https.pin()})));
  auto gated = std::make_shared<GatedFileDialogs>(info);
  // The handlers record the servers being updated in this shared object. It is empty again once
  // the update ends.
  auto page = std::make_shared<ServerPageShown>();
  register_server_handlers(
      window, {.link = link, .app = app, .picked_admin_folder = picked, .file_dialogs = gated, .page = page});
  const QString first_id = QString::fromStdString(first.server_id);
  const QString second_id = QString::fromStdString(second.server_id);

  window.open_server(first_id, QStringLiteral("Premier"));
  window.update_server_connection();
  // Busy is shown only on the page of the server being updated, and reappears when that page is
  // opened again.
  EXPECT_TRUE(window.server_info_update_busy());
  // The second server's page while the first one's update runs: its row is not busy.
  window.open_server(second_id, QStringLiteral("Second"));
  EXPECT_FALSE(window.server_info_update_busy());
  window.open_server(first_id, QStringLiteral("Premier"));
  EXPECT_TRUE(window.server_info_update_busy());
  window.open_server(second_id, QStringLiteral("Second"));
  const QString second_line = window.server_connection_text();

  gated->open_gate();
  // Waits for the update to end while the second server's page is shown.
  ASSERT_TRUE(wait_until([&] { return page->updating.empty(); }));
  const auto stored = find_server(*app, first.server_id);
  ASSERT_TRUE(stored.has_value());
  // The first server now has a URL stored, while the second page keeps its line, its empty status
  // and no busy.
  EXPECT_TRUE(stored->url.has_value());
  EXPECT_EQ(window.server_connection_text(), second_line);
  EXPECT_EQ(window.server_info_update_status(), QString());
  EXPECT_FALSE(window.server_info_update_busy());
  // The first server's page shows its new connection when opened again.
  window.open_server(first_id, QStringLiteral("Premier"));
  EXPECT_TRUE(window.server_connection_text().contains(QString::fromStdString(https.base_url())));
  EXPECT_FALSE(window.server_info_update_busy());
}

TEST_F(ServerHandlers, UpdatingWithNoServerOpenDoesNothing) {
  // With no server open, nothing is marked busy and no dialog is requested, even after posted work
  // runs.
  window.update_server_connection();
  EXPECT_FALSE(window.server_info_update_busy());
  run_posted();
  EXPECT_TRUE(dialogs->requests().empty());
}

TEST_F(ServerHandlers, HomeSynchronisation) {
  window.set_home_status(QStringLiteral("ancienne erreur"));
  window.set_home_sync_report(QStringLiteral("ancien rapport"));
  // The old status and report are cleared at once. With no servers, the report says so.
  window.load_home_servers();
  EXPECT_TRUE(window.home_busy());
  EXPECT_EQ(window.home_status(), QString());
  EXPECT_EQ(window.home_sync_report(), QString());
  ASSERT_TRUE(wait_until([&] { return !window.home_busy(); }));
  EXPECT_EQ(window.home_sync_report(), QStringLiteral("Aucun serveur configuré."));

  // Two servers: one line each, in list order; the key is locked.
  add_server(folder_connection_json(), "Premier");
  add_server(folder_connection_json(), "Second");
  // Two servers give two report lines, in list order, each starting with the server's label.
  window.load_home_servers();
  ASSERT_TRUE(wait_until([&] { return !window.home_busy(); }));
  const QStringList lines = window.home_sync_report().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 2) << window.home_sync_report().toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Premier : ")));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Second : ")));
  EXPECT_EQ(window.home_status(), QString());

  // The locked application: the error, no report.
  lock_session(*app);
  // After lock_session, the load ends with an error status and an empty report.
  window.load_home_servers();
  ASSERT_TRUE(wait_until([&] { return !window.home_busy(); }));
  EXPECT_NE(window.home_status(), QString());
  EXPECT_EQ(window.home_sync_report(), QString());
}

}  // namespace
}  // namespace reraderavi::app
