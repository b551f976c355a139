// The directory page's callbacks on a window without its QML, with scripted
// file dialogs: the listing of the open server, the lists of another server
// never left on screen, importing, exporting, removing, and starting a
// conversation with a contact.

#include "app/directory_handlers.hpp"
#include "app/navigation_handlers.hpp"
#include "app/presentation.hpp"
#include "controller_test_support.hpp"
#include "handler_test_bed.hpp"
#include "reraderavi/documents/directory.hpp"
#include "reraderavi/session/app_state.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/store/paths.hpp"
#include "rsa_core/keys.hpp"
#include "scripted_file_dialogs.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;
namespace ts = velnari_test_support;
using testing_support::run_posted;
using testing_support::ScriptedFileDialogs;
using testing_support::wait_until;

// Fixed ids for servers A and B; each id gets its own directory under the data path.
constexpr std::string_view kServerA = "3f1c2a9e-5b7d-4e2f-9a1b-0c6d8e7f5a4b";
constexpr std::string_view kServerB = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// The same password both wraps the fixture private key as PKCS#8 PEM and unlocks the content key,
// so the two calls in the discussion test must agree.
constexpr std::string_view kKeyPassword = "Cheval-Agrafe-Batterie-42!";

// The explicit size matters because a string_view need not end in a terminator, so the conversion
// must not read past its end.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Keeps the rows' order, so comparing with a QStringList checks both which files are listed and in
// what order.
QStringList file_names(const QList<ContactItem>& rows) {
  QStringList names;
  for (const ContactItem& row : rows) names << row.file_name;
  return names;
}

// The window, link, app, data and outside directories, picked slot and scripted dialogs used below
// are not declared here and come from HandlerTestBed.
class DirectoryHandlers : public testing::Test, protected testing_support::HandlerTestBed {
 protected:
  void SetUp() override {
    // The recorder stands in for loading a thread, so the discussion test can check which server
    // and thread would be loaded. It is set before registering because the handlers receive the
    // context in that call.
    context.load_thread = [this](const InterfaceLink&, std::shared_ptr<AppState>, std::string server_id,
                                 std::string thread_id) { thread_loads.emplace_back(server_id, thread_id); };
    register_directory_handlers(window, context);
  }

  std::string import(std::string_view server_id, const std::string& document) {
    // Stores the document as the directory import would and returns the stored file name. A
    // failure is only an EXPECT, so the test goes on with an empty name that later comparisons
    // will flag.
    auto stored = import_directory_document(data.path(), server_id, velnari_commun::as_bytes(document));
    EXPECT_TRUE(stored) << (stored ? "" : format_directory_error(stored.error()));
    return stored ? *stored : std::string();
  }

  // Admin1's document and Bob's certificate on server A, Carol's on server B.
  void fill_directories() {
    admin_file = import(kServerA, ts::admin_document());
    bob_file = import(kServerA, ts::member_document(ts::FixtureKey::Bob));
    import(kServerB, ts::admin_document());
    carol_file = import(kServerB, ts::member_document(ts::FixtureKey::Carol));
  }

  // Runs the callback and waits until its worker's result has been applied.
  void settle(const std::function<bool()>& done) {
    // An ASSERT in a helper only leaves the helper. The calling test continues, and its own
    // expectations then report the state it found.
    ASSERT_TRUE(wait_until(done));
    run_posted();
  }

  void open_directory_of(std::string_view server_id) {
    select_server(*app, server_id);
    window.open_server_directory();
    // Waits for at least one member row, so this only suits servers with a member: A has Bob's
    // certificate and B has Carol's.
    settle([&] { return !window.directory_users_model_rows().isEmpty(); });
  }

  // A shared-folder file the server's synchronisations refused and pass over.
  void note_refusal(std::string_view server_id) {
    app->with_session([&](SessionState& s) {
      // Marks one shared-folder file as Refused in the server's set-aside map. Importing a new
      // contact or removing one is expected to clear the map.
      s.server_session(std::string(server_id)).set_aside["rx_/refuse.enc"] = SetAside::Refused;
    });
  }
  bool refusal_noted(std::string_view server_id) {
    // True means no handler emptied the set-aside map since the mark was made.
    return app->with_session(
        [&](SessionState& s) { return s.server_session(std::string(server_id)).set_aside.contains("rx_/refuse.enc"); });
  }

  fs::path file_outside(std::string_view name, const std::string& text) {
    // Files go under the outside directory, apart from the data path, as a file the user picks
    // would be.
    const fs::path path = outside / name;
    ts::write_file(path, text);
    return path;
  }

  // The base is constructed before this member, so the link, app, picked slot and dialogs it reads
  // already exist. Sharing them makes whatever the handlers change visible to the test.
  DirectoryContext context{.link = link, .app = app, .picked_key_document = picked, .file_dialogs = dialogs};
  std::vector<std::pair<std::string, std::string>> thread_loads;
  // Empty until fill_directories runs.
  std::string admin_file, bob_file, carol_file;
};

TEST_F(DirectoryHandlers, OpeningEmptiesTheTextsAndListsTheOpenServerSplit) {
  fill_directories();
  // The picked slot is set as well as the shown path, to show that opening clears the text but
  // leaves the slot.
  picked->replace(outside / "choisi.json");
  window.set_directory_status(QStringLiteral("ancienne erreur"));
  window.set_key_document_path(QStringLiteral("choisi.json"));
  window.set_contact_removal_id(q(bob_file));
  open_directory_of(kServerA);

  EXPECT_EQ(window.current_page(), PageNumber::DirectoryPage);
  EXPECT_EQ(window.directory_status(), QString());
  EXPECT_EQ(window.key_document_path(), QString());
  EXPECT_EQ(window.contact_removal_id(), QString());
  EXPECT_EQ(picked->copy(), outside / "choisi.json");
  EXPECT_EQ(file_names(window.directory_admins_model_rows()), QStringList{q(admin_file)});
  EXPECT_EQ(file_names(window.directory_users_model_rows()), QStringList{q(bob_file)});
  // Bob's row carries the status label the listing gives his certificate.
  EXPECT_EQ(window.directory_users_model_rows()[0].status_label, QStringLiteral("Fiable"));

  // Back from the conversations page: the texts stay.
  window.set_directory_status(QStringLiteral("gardé"));
  window.set_contact_removal_id(q(bob_file));
  // Leaving for the conversations page and coming back through switch_to_directory must not clear
  // what open_server_directory cleared above.
  window.set_current_page(PageNumber::ConversationsPage);
  window.switch_to_directory();
  EXPECT_EQ(window.current_page(), PageNumber::DirectoryPage);
  EXPECT_EQ(window.directory_status(), QStringLiteral("gardé"));
  EXPECT_EQ(window.contact_removal_id(), q(bob_file));
}

TEST_F(DirectoryHandlers, AnotherServersListsGoBeforeItsOwnArrive) {
  // The navigation callbacks are registered alongside, with a server reload that does nothing, so
  // both sets of handlers act on the same window.
  register_navigation_handlers(window, {.link = link,
                                        .app = app,
                                        .return_page = std::make_shared<ReturnPageSlot>(),
                                        .reload_servers = [](const InterfaceLink&, std::shared_ptr<AppState>) {}});
  fill_directories();
  const auto server_a = server_dir(data.path(), kServerA);
  ASSERT_TRUE(server_a);
  // An identity document for A makes A's identity line begin with the "Vous êtes" prefix. B has
  // none, so B's line must be the no-certificate text.
  ts::write_file(*server_a / "identity.json", ts::member_document(ts::FixtureKey::Alice));
  open_directory_of(kServerA);
  EXPECT_TRUE(window.server_identity_text().startsWith(QStringLiteral("Vous êtes : ")))
      << window.server_identity_text().toStdString();

  // Opened without its detail page (from a home row): B's own line, not A's.
  select_server(*app, kServerB);
  window.open_server_directory();
  // Checked before any wait: the identity line is set while the call runs, not by the worker.
  EXPECT_EQ(window.server_identity_text(), QStringLiteral("Aucun certificat d'organisation pour ce serveur"));
  // At once, before the listing of B has come back.
  EXPECT_TRUE(window.directory_admins_model_rows().isEmpty());
  EXPECT_TRUE(window.directory_users_model_rows().isEmpty());
  settle([&] { return !window.directory_users_model_rows().isEmpty(); });
  EXPECT_EQ(file_names(window.directory_users_model_rows()), QStringList{q(carol_file)});

  // A listing of A that returns once B is open again is dropped.
  select_server(*app, kServerA);
  window.switch_to_directory();
  select_server(*app, kServerB);
  settle([&] { return true; });
  // There is nothing to wait for, since the expected outcome is that nothing changes. The fixed
  // wait gives A's listing time to come back before the rows are checked.
  QTest::qWait(200);
  run_posted();
  EXPECT_TRUE(window.directory_users_model_rows().isEmpty());
}

TEST_F(DirectoryHandlers, WithoutAnOpenServerThePageShowsAndNothingIsListed) {
  // The preset row shows that nothing replaces the model when no server is open.
  const ContactItem kept{.file_name = QStringLiteral("gardé.json")};
  window.set_directory_users_model({kept});
  window.open_server_directory();
  EXPECT_EQ(window.current_page(), PageNumber::DirectoryPage);
  // The wait and the posted work give a late listing every chance to land; the kept row proves
  // none did.
  QTest::qWait(100);
  run_posted();
  EXPECT_EQ(window.directory_users_model_rows(), QList<ContactItem>{kept});
}

TEST_F(DirectoryHandlers, ImportOutcomes) {
  fill_directories();
  open_directory_of(kServerA);
  const std::string dave = ts::member_document(ts::FixtureKey::Dave);
  const std::string modified =
      ts::make_member_document({.key = ts::FixtureKey::Dave, .defect = ts::DocumentDefect::BadSignature});
  // worker is whether the call hands work to the background, seen as directory_busy right after
  // it. imported is whether Dave's certificate joins the directory.
  struct Case {
    const char* name;
    std::optional<fs::path> picked;
    QString expected_status;
    bool worker;
    bool imported;
  };
  // The success comes last: Dave stays in A's directory afterwards, so a failing case placed after
  // it would see two member rows.
  const Case cases[] = {
      {"no file chosen", std::nullopt, QStringLiteral("Choisissez d'abord un fichier à importer."), false, false},
      {"file gone", outside / "absent.json", QStringLiteral("lecture impossible : "), true, false},
      {"modified signature", file_outside("modifie.json", modified),
       QStringLiteral("non valide car modifiée (signature incohérente)"), true, false},
      {"foreign document", file_outside("autre.json", R"({"document_type":"facture"})"),
       QStringLiteral("type de document non reconnu pour un import dans le répertoire : facture"), true, false},
      {"member certificate", file_outside("dave.json", dave), QString(), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The slot and the shown path are set together, as choosing a file through the dialog does in
    // ChosenDocumentIsShownAndKept.
    picked->clear();
    if (c.picked) picked->replace(*c.picked);
    window.set_key_document_path(c.picked ? q(c.picked->string()) : QString());
    window.set_directory_status(QStringLiteral("ancien"));
    // Emptied so the wait below only ends once the listing that follows the import has landed.
    window.set_directory_users_model({});
    // Marked each round, so the check at the end shows whether this round's import cleared it.
    note_refusal(kServerA);

    window.import_key_document();
    EXPECT_EQ(window.directory_busy(), c.worker);
    // Without a chosen file the status is set while the call runs and nothing is listed again, so
    // the case ends here.
    if (!c.worker) {
      EXPECT_EQ(window.directory_status(), c.expected_status);
      continue;
    }
    // The old status is cleared as soon as the worker starts.
    EXPECT_EQ(window.directory_status(), QString());
    // The lists are listed again whatever the outcome.
    settle([&] { return !window.directory_busy() && !window.directory_users_model_rows().isEmpty(); });
    // Failures add detail after the fixed prefix, so only the start of the status is compared.
    EXPECT_TRUE(window.directory_status().startsWith(c.expected_status)) << window.directory_status().toStdString();
    // A success clears both the shown path and the slot; a failure keeps them so the same file can
    // be tried again.
    EXPECT_EQ(window.key_document_path(), c.imported ? QString() : q(c.picked->string()));
    EXPECT_EQ(picked->copy(), c.imported ? std::nullopt : c.picked);
    // Two rows means Bob plus Dave; one means Bob alone.
    EXPECT_EQ(window.directory_users_model_rows().size(), c.imported ? 2 : 1);
    // A new contact has the files refused before read again.
    EXPECT_EQ(refusal_noted(kServerA), !c.imported);
  }
}

// A document's own value quoted by a refusal stays on the status line's one line.
TEST_F(DirectoryHandlers, TheStatusLineQuotesADocumentOnOneLine) {
  fill_directories();
  open_directory_of(kServerA);
  // The JSON escapes decode to CR, LF, the bidirectional controls U+202E and U+2066 and a
  // zero-width space. The expected text replaces each of these with one U+FFFD and leaves the
  // other characters.
  picked->replace(file_outside("autre.json", R"({"document_type":"fac\r\nture \u202Eexe.pdf\u2066\u200B"})"));
  window.import_key_document();
  settle([&] { return !window.directory_busy() && !window.directory_status().isEmpty(); });
  EXPECT_EQ(window.directory_status(),
            QStringLiteral("type de document non reconnu pour un import dans le répertoire : "
                           "fac\uFFFD\uFFFDture \uFFFDexe.pdf\uFFFD\uFFFD"));
}

TEST_F(DirectoryHandlers, ExportsWriteTheStoredBytesOrSayWhyNot) {
  fill_directories();
  const auto server_a = server_dir(data.path(), kServerA);
  ASSERT_TRUE(server_a);
  const std::string identity = ts::member_document(ts::FixtureKey::Alice);
  // An empty expected_status means success, where the earlier status stays. dialog says whether a
  // save dialog is asked for.
  struct Case {
    const char* name;
    bool own_certificate;
    bool server_open;
    bool identity_present;
    std::optional<fs::path> answer;
    QString expected_status;  // empty: the earlier status stays
    bool dialog;
  };
  const Case cases[] = {
      {"document, no open server", false, false, true, outside / "x.json", QStringLiteral("aucun serveur ouvert"),
       false},
      {"document, cancelled", false, true, true, std::nullopt, QStringLiteral("Export annulé."), true},
      {"document, folder missing", false, true, true, outside / "absent" / "x.json",
       QStringLiteral("écriture impossible : "), true},
      {"document written", false, true, true, outside / "bob.json", QString(), true},
      {"certificate, no open server", true, false, true, outside / "x.json", QStringLiteral("aucun serveur ouvert"),
       false},
      {"certificate, none for this server", true, true, false, outside / "x.json",
       QStringLiteral("aucun certificat d'organisation pour ce serveur"), false},
      {"certificate, cancelled", true, true, true, std::nullopt, QStringLiteral("Export annulé."), true},
      {"certificate written", true, true, true, outside / "moi.json", QString(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // lock_session leaves no server open, which is the state the "no open server" cases need.
    if (c.server_open)
      select_server(*app, kServerA);
    else
      lock_session(*app);
    // Reset every round, so each case starts from its own identity_present. fs::remove simply
    // returns false when the file is absent.
    fs::remove(*server_a / "identity.json");
    if (c.identity_present) ts::write_file(*server_a / "identity.json", identity);
    window.set_directory_status(QStringLiteral("précédent"));
    // Counted first, so only a request made by this call is checked.
    const std::size_t before = dialogs->requests().size();
    // Scripted only when a dialog is expected; a nullopt answer acts as a cancel.
    if (c.dialog) dialogs->script(c.answer);

    if (c.own_certificate)
      window.export_my_certificate();
    else
      window.export_directory_document(q(bob_file));
    // For the successes, the file existing does not mean the worker is done. The short wait and
    // posted work let any late status change land, so the check can show that the status stayed.
    const QString expected = c.expected_status.isEmpty() ? QStringLiteral("précédent") : c.expected_status;
    if (c.expected_status.isEmpty()) {
      settle([&] { return fs::exists(*c.answer); });
      QTest::qWait(50);
      run_posted();
    } else {
      settle([&] { return window.directory_status() != QStringLiteral("précédent"); });
    }
    EXPECT_TRUE(window.directory_status().startsWith(expected)) << window.directory_status().toStdString();
    // ASSERT rather than EXPECT, since back() below needs the request to exist.
    ASSERT_EQ(dialogs->requests().size(), before + (c.dialog ? 1 : 0));
    if (!c.dialog) continue;
    // A document is offered under its stored file name, while the certificate gets a fixed default
    // name.
    const DialogRequest expected_request =
        c.own_certificate ? DialogRequest{.kind = DialogRequest::Kind::SaveFile,
                                          .title = QStringLiteral("Exporter mon certificat pour ce serveur"),
                                          .filter_name = QStringLiteral("Document JSON"),
                                          .extension = QStringLiteral("json"),
                                          .default_file_name = QStringLiteral("mon_certificat.json")}
                          : DialogRequest{.kind = DialogRequest::Kind::SaveFile,
                                          .title = QStringLiteral("Exporter ce document"),
                                          .filter_name = QStringLiteral("Document JSON"),
                                          .extension = QStringLiteral("json"),
                                          .default_file_name = q(bob_file)};
    EXPECT_EQ(dialogs->requests().back(), expected_request);
    if (c.expected_status.isEmpty()) {
      const auto written = ts::read_file(*c.answer);
      // The written bytes must equal the fixture string exactly, so the stored file is copied
      // without being rewritten.
      const std::string& stored = c.own_certificate ? identity : ts::member_document(ts::FixtureKey::Bob);
      EXPECT_EQ(std::string(written.begin(), written.end()), stored);
    }
  }
}

// After « Remplacer ma clé… » the stored certificate names the former key,
// which contacts would import for a key the user no longer holds: the export
// is refused, and why, by the check that makes the page's identity line.
TEST_F(DirectoryHandlers, TheOwnCertificateIsNotExportedOnceItsKeyIsReplaced) {
  fill_directories();
  const auto server_a = server_dir(data.path(), kServerA);
  ASSERT_TRUE(server_a);
  const std::string identity = ts::member_document(ts::FixtureKey::Alice);
  ts::write_file(*server_a / "identity.json", identity);
  struct Case {
    const char* name;
    ts::FixtureKey current_key;
    bool exported;
  };
  // Order matters: the Alice reference matches the stored identity, and the Carol round then
  // overwrites the reference so that it no longer matches.
  const Case cases[] = {
      {"before the key change", ts::FixtureKey::Alice, true},
      {"after it", ts::FixtureKey::Carol, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Records the public key now held; the identity document on disk is left unchanged.
    ASSERT_TRUE(write_public_key_reference(data.path(), ts::fixture_private_key(c.current_key)).has_value());
    // Reopened each round so the identity line is recomputed against the current key reference.
    open_directory_of(kServerA);
    const fs::path answer = outside / "moi.json";
    // Removes the previous round's export, so the existence checks refer to this round alone.
    fs::remove(answer);
    // Nothing is scripted when the export must be refused, since no dialog may be asked for.
    if (c.exported) dialogs->script(answer);
    const std::size_t dialogs_before = dialogs->requests().size();
    window.set_directory_status(QStringLiteral("précédent"));
    window.export_my_certificate();
    // Decided by the worker, not on the interface thread.
    EXPECT_EQ(window.directory_status(), QStringLiteral("précédent"));
    if (c.exported) {
      settle([&] { return fs::exists(answer); });
      const auto written = ts::read_file(answer);
      EXPECT_EQ(std::string(written.begin(), written.end()), identity);
      EXPECT_EQ(dialogs->requests().size(), dialogs_before + 1);
      EXPECT_TRUE(window.server_identity_text().startsWith(QStringLiteral("Vous êtes : ")));
    } else {
      settle([&] { return window.directory_status() != QStringLiteral("précédent"); });
      // The refusal and the identity line use the shared texts, so both come from the same check.
      EXPECT_EQ(window.directory_status(), q(kFormerKeyExportText));
      EXPECT_EQ(dialogs->requests().size(), dialogs_before);
      EXPECT_FALSE(fs::exists(answer));
      EXPECT_EQ(window.server_identity_text(), q(kStaleCertificateIdentityText));
    }
  }
}

// A save dialog the person leaves open across the lock: whatever it answers
// afterwards, nothing is written.
TEST_F(DirectoryHandlers, ASaveDialogAnsweredAfterTheLockWritesNothing) {
  register_navigation_handlers(window, {.link = link,
                                        .app = app,
                                        .return_page = std::make_shared<ReturnPageSlot>(),
                                        .reload_servers = [](const InterfaceLink&, std::shared_ptr<AppState>) {}});
  fill_directories();
  const auto server_a = server_dir(data.path(), kServerA);
  ASSERT_TRUE(server_a);
  ts::write_file(*server_a / "identity.json", ts::member_document(ts::FixtureKey::Alice));
  struct Case {
    const char* name;
    bool own_certificate;
    const char* file;
  };
  const Case cases[] = {{"document", false, "bob.json"}, {"certificate", true, "moi.json"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select_server(*app, kServerA);
    window.set_directory_status(QStringLiteral("précédent"));
    // The worker holds a share of app while it runs. use_count returning to this value shows the
    // worker has let go of it.
    const long shares = app.use_count();
    // hold keeps the scripted dialog unanswered until release, like a dialog left open on screen.
    dialogs->hold();
    dialogs->script(outside / c.file);
    if (c.own_certificate)
      window.export_my_certificate();
    else
      window.export_directory_document(q(bob_file));
    // Waits until the dialog is actually waiting, so the lock happens while it is open.
    ASSERT_TRUE(wait_until([&] { return dialogs->waiting() == 1; }));

    window.lock_application();
    // The scripted answer arrives only now, after the lock.
    dialogs->release();
    // The worker has ended once it let go of its share of the session.
    ASSERT_TRUE(wait_until([&] { return app.use_count() == shares; }));
    run_posted();

    EXPECT_FALSE(fs::exists(outside / c.file));
    EXPECT_EQ(window.directory_status(), QStringLiteral("précédent"));
  }
}

TEST_F(DirectoryHandlers, ChosenDocumentIsShownAndKept) {
  // The first choice is cancelled: neither the shown path nor the slot may change.
  dialogs->script(std::nullopt);
  window.choose_key_document();
  settle([&] { return dialogs->requests().size() == 1; });
  EXPECT_EQ(window.key_document_path(), QString());
  EXPECT_FALSE(picked->copy());

  const fs::path chosen = outside / "contact.json";
  dialogs->script(chosen);
  // Choosing a file must leave the directory status alone.
  window.set_directory_status(QStringLiteral("gardé"));
  window.choose_key_document();
  settle([&] { return !window.key_document_path().isEmpty(); });
  EXPECT_EQ(window.key_document_path(), q(chosen.string()));
  EXPECT_EQ(picked->copy(), chosen);
  EXPECT_EQ(window.directory_status(), QStringLiteral("gardé"));
  // Opening a file asks for no default name, unlike the save dialogs.
  EXPECT_EQ(dialogs->requests().back(),
            (DialogRequest{.kind = DialogRequest::Kind::OpenFile,
                           .title = QStringLiteral("Choisir un document de clé publique à importer"),
                           .filter_name = QStringLiteral("Document de clé publique JSON"),
                           .extension = QStringLiteral("json")}));
}

TEST_F(DirectoryHandlers, RemovalReloadsTheLists) {
  fill_directories();
  open_directory_of(kServerA);
  window.set_directory_status(QStringLiteral("ancien"));
  note_refusal(kServerA);
  // The status is cleared and busy is set while the call runs, before the worker removes the file.
  window.remove_contact(q(bob_file));
  EXPECT_TRUE(window.directory_busy());
  EXPECT_EQ(window.directory_status(), QString());
  settle([&] { return !window.directory_busy() && window.directory_users_model_rows().isEmpty(); });
  EXPECT_EQ(window.directory_status(), QString());
  EXPECT_EQ(file_names(window.directory_admins_model_rows()), QStringList{q(admin_file)});
  EXPECT_FALSE(fs::exists(*directory_path(data.path(), kServerA) / bob_file));
  // The set-aside map is cleared by the removal too.
  EXPECT_FALSE(refusal_noted(kServerA));

  // With the session locked, the removal is refused and the admin's file stays on disk.
  lock_session(*app);
  window.remove_contact(q(admin_file));
  settle([&] { return !window.directory_busy(); });
  EXPECT_EQ(window.directory_status(), QStringLiteral("aucun serveur ouvert"));
  EXPECT_TRUE(fs::exists(*directory_path(data.path(), kServerA) / admin_file));
}

TEST_F(DirectoryHandlers, ADocumentPickedWhileAnImportRunsStaysChosen) {
  fill_directories();
  open_directory_of(kServerA);
  const fs::path dave = file_outside("dave.json", ts::member_document(ts::FixtureKey::Dave));
  const fs::path carol = file_outside("carol.json", ts::member_document(ts::FixtureKey::Carol));
  picked->replace(dave);
  window.set_key_document_path(q(dave.string()));
  window.import_key_document();
  ASSERT_TRUE(window.directory_busy());
  // The dialog's answer for another document arrives before the import's result.
  picked->replace(carol);
  window.set_key_document_path(q(carol.string()));
  // Two rows are Bob and Dave; Carol was only picked, never imported.
  settle([&] { return !window.directory_busy() && window.directory_users_model_rows().size() == 2; });
  EXPECT_EQ(window.directory_status(), QString());
  // A success normally clears the slot and the path, but here they name Carol, not the imported
  // document, so both stay.
  EXPECT_EQ(picked->copy(), carol);
  EXPECT_EQ(window.key_document_path(), q(carol.string()));
}

TEST_F(DirectoryHandlers, ARemovalAskedInAnotherServersDirectoryIsNotThisOnes) {
  fill_directories();
  // The same contact, under the same file name, in both directories.
  ASSERT_EQ(import(kServerB, ts::member_document(ts::FixtureKey::Bob)), bob_file);
  open_directory_of(kServerA);
  window.set_contact_removal_id(q(bob_file));
  // B opened from the home page, its directory from its conversations.
  select_server(*app, kServerB);
  window.set_current_page(PageNumber::ConversationsPage);
  window.switch_to_directory();
  // Switching to a directory under a different server drops the pending removal id.
  EXPECT_EQ(window.contact_removal_id(), QString());
  // Two rows in B: Carol and Bob.
  settle([&] { return window.directory_users_model_rows().size() == 2; });
  // Asked in B's own directory, it stays through the conversations and back.
  window.set_contact_removal_id(q(bob_file));
  // Same server as when the id was set, so the id stays.
  window.switch_to_directory();
  EXPECT_EQ(window.contact_removal_id(), q(bob_file));
}

TEST_F(DirectoryHandlers, DiscussingOpensTheContactsThreadOrSaysWhyNot) {
  fill_directories();
  open_directory_of(kServerA);

  // The key is locked: the user stays on the directory page.
  window.set_thread_status(QStringLiteral("ancien"));
  window.discuss_with_contact(q(bob_file));
  // The thread status is cleared while the call runs, even though the attempt fails afterwards.
  EXPECT_EQ(window.thread_status(), QString());
  settle([&] { return !window.directory_status().isEmpty(); });
  EXPECT_EQ(window.directory_status(),
            QStringLiteral("clé de chiffrement non déverrouillée — voir « Clé de chiffrement »"));
  EXPECT_EQ(window.current_page(), PageNumber::DirectoryPage);

  // The PEM wraps Alice's fixture key with the test password; it is then imported and the content
  // key unlocked with that same password.
  auto pem = rsa_core::private_key_to_pkcs8_pem(ts::fixture_private_key(ts::FixtureKey::Alice), kKeyPassword);
  ASSERT_TRUE(import_private_key(data.path(), pem->view(), kKeyPassword));
  ASSERT_TRUE(unlock_content_key(*app, kKeyPassword));
  std::vector<std::string> opened;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "new thread" : "the same thread again");
    window.set_current_page(PageNumber::DirectoryPage);
    // A draft and old bubbles are set each round to see what opening the thread keeps.
    window.set_message_draft(QStringLiteral("brouillon"));
    // The bubbles shown: another thread's before the first round, this one's before the second.
    const QList<MessageItem> shown{MessageItem{.content = QStringLiteral("déjà affiché")}};
    window.set_messages_model(shown);
    window.set_failed_sends_model({FailedSendItem{.local_id = QStringLiteral("e1")}});
    window.discuss_with_contact(q(bob_file));
    settle([&] { return window.current_page() == PageNumber::ThreadPage; });
    EXPECT_EQ(window.current_thread_title(), QStringLiteral("Bob MARTIN"));
    EXPECT_EQ(window.message_draft(), QString());
    // A new thread must not show another thread's bubbles. When the thread already shown is
    // reopened, its bubbles and failed sends stay.
    EXPECT_EQ(window.messages_model_rows(), round == 0 ? QList<MessageItem>{} : shown);
    EXPECT_EQ(window.failed_sends_model_rows().isEmpty(), round == 0);
    auto thread_id = get_open_thread(*app);
    ASSERT_TRUE(thread_id);
    opened.push_back(*thread_id);
    // Each round loads once more, always for server A and the thread now open.
    ASSERT_EQ(thread_loads.size(), std::size_t(round + 1));
    EXPECT_EQ(thread_loads.back(), (std::pair{std::string(kServerA), *thread_id}));
  }
  // Discussing twice with the same contact reuses one thread rather than creating a second.
  EXPECT_EQ(opened[0], opened[1]);
}

}  // namespace
}  // namespace reraderavi::app
