// The file dialogs: the scripted fake that handler tests use, the hand-off of
// a worker's blocking call to the interface thread, the toolkit's own dialog,
// and the desktop portal's file chooser against a fake portal on a private
// bus.

#include "app/file_dialogs.hpp"
#include "app/portal_file_dialog.hpp"
#include "controller_test_support.hpp"
#include "scripted_file_dialogs.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QJSValue>
#include <QQmlEngine>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;
using testing_support::run_posted;
using testing_support::wait_until;

// A worker thread's blocking dialog call, watched from the interface thread.
class DialogCall {
 public:
  // Starts the worker thread at once, inside the constructor. The lambda stores the call's answer
  // in result_ before it sets done_, so whoever sees done_ set also finds result_ filled in.
  template <class Call>
  explicit DialogCall(Call call)
      : thread_([this, call = std::move(call)]() mutable {
          result_ = call();
          done_ = true;
        }) {}
  // Joins only if result() never did, because destroying a std::thread that is still joinable
  // calls std::terminate.
  ~DialogCall() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_; }
  // Runs the event loop until the call returned.
  std::optional<fs::path> result() {
    // The worker's call may need the interface thread's event loop to open and answer its dialog.
    // A bare join here could therefore block the very thread the worker waits on, so the loop runs
    // until done_ turns true.
    EXPECT_TRUE(wait_until([this] { return done_.load(); }));
    // The join also orders the worker's write of result_ before the read on the next line.
    thread_.join();
    return result_;
  }

 private:
  // Written only by the worker thread, and read only after the join in result().
  std::optional<fs::path> result_;
  // Atomic because the worker sets it while the interface thread polls it.
  std::atomic<bool> done_{false};
  // Declared last so it is constructed last: members start in declaration order, and the thread's
  // lambda writes result_ and done_ as soon as it runs.
  std::thread thread_;
};

// There are three scripted answers for four calls. The fourth call, past the end of the script,
// gets nullopt, and it is still recorded as a request.
TEST(ScriptedDialogs, AnswersInOrderRecordsEachRequestAndCancelsOnceUsedUp) {
  testing_support::ScriptedFileDialogs dialogs;
  dialogs.script(fs::path("/dossier/admin"));
  dialogs.script(std::nullopt);
  dialogs.script(fs::path("/sortie/cle.pem"));

  EXPECT_EQ(dialogs.choose_folder(QStringLiteral("Dossier")), fs::path("/dossier/admin"));
  EXPECT_EQ(dialogs.open_file(QStringLiteral("Clé"), QStringLiteral("Document"), QStringLiteral("json")), std::nullopt);
  EXPECT_EQ(dialogs.save_file(QStringLiteral("Exporter"), QStringLiteral("PEM"), QStringLiteral("pem"),
                              QStringLiteral("cle.pem")),
            fs::path("/sortie/cle.pem"));
  EXPECT_EQ(dialogs.choose_folder(QStringLiteral("Encore")), std::nullopt);

  const std::vector<DialogRequest> expected{
      {.kind = DialogRequest::Kind::ChooseFolder, .title = QStringLiteral("Dossier")},
      {.kind = DialogRequest::Kind::OpenFile,
       .title = QStringLiteral("Clé"),
       .filter_name = QStringLiteral("Document"),
       .extension = QStringLiteral("json")},
      {.kind = DialogRequest::Kind::SaveFile,
       .title = QStringLiteral("Exporter"),
       .filter_name = QStringLiteral("PEM"),
       .extension = QStringLiteral("pem"),
       .default_file_name = QStringLiteral("cle.pem")},
      {.kind = DialogRequest::Kind::ChooseFolder, .title = QStringLiteral("Encore")},
  };
  // The whole vector is compared, so any field left out of an initializer above must come back
  // empty. For example, the folder requests carry no filter_name or extension.
  EXPECT_EQ(dialogs.requests(), expected);
}

// The worker blocks until the interface thread answers; the dialog itself is
// opened on the interface thread.
TEST(DialogHandOff, WorkerWaitsForTheInterfaceThreadsAnswer) {
  // Path and Cancel answer the reply. ReplyDropped destroys the reply without answering.
  // WindowGone destroys the window before the worker asks.
  enum class Answer { Path, Cancel, ReplyDropped, WindowGone };
  for (Answer answer : {Answer::Path, Answer::Cancel, Answer::ReplyDropped, Answer::WindowGone}) {
    // The enum's number labels any failure with the case it came from.
    SCOPED_TRACE(int(answer));
    auto window = std::make_unique<AppWindow>();
    std::optional<DialogReply> pending;
    std::vector<DialogRequest> requests;
    bool on_interface_thread = false;
    // The starter answers nothing itself. It records its thread and the request, then keeps the
    // reply in pending so the test can answer it later.
    HandOffFileDialogs dialogs(WindowHandle(*window), [&](AppWindow&, const DialogRequest& request, DialogReply reply) {
      on_interface_thread = QThread::currentThread() == QCoreApplication::instance()->thread();
      requests.push_back(request);
      pending = std::move(reply);
    });
    // The handle still refers to this window, but the window is now gone. The test then waits for
    // no starter and only expects nothing back.
    if (answer == Answer::WindowGone) window.reset();

    DialogCall call([&] {
      return dialogs.save_file(QStringLiteral("Exporter"), QStringLiteral("Certificat"), QStringLiteral("json"),
                               QStringLiteral("certificat.json"));
    });
    if (answer != Answer::WindowGone) {
      // The starter runs on the interface thread at some point after the worker's call, so the
      // test polls for it.
      ASSERT_TRUE(wait_until([&] { return pending.has_value(); }));
      // Even with every posted event handled, the worker must still be blocked, since nobody has
      // answered yet.
      run_posted();
      EXPECT_FALSE(call.done());
      EXPECT_TRUE(on_interface_thread);
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].default_file_name, QStringLiteral("certificat.json"));
    }
    // Answering with a path releases the worker with that path.
    if (answer == Answer::Path) pending->answer(fs::path("/exports/certificat.json"));
    if (answer == Answer::Cancel) pending->answer(std::nullopt);
    // Destroying an unanswered reply must still release the worker, and it releases it with
    // nothing.
    if (answer == Answer::ReplyDropped) pending.reset();

    // Only the Path case yields a path. Cancel, ReplyDropped and WindowGone all yield nullopt.
    EXPECT_EQ(call.result(),
              answer == Answer::Path ? std::optional(fs::path("/exports/certificat.json")) : std::nullopt);
  }
}

// Called from the interface thread itself, the call cannot wait for that same thread to open a
// dialog. So it returns nullopt at once, and the starter never runs, even after posted events are
// handled.
TEST(DialogHandOff, OnTheInterfaceThreadItAnswersNothingAtOnce) {
  AppWindow window;
  bool started = false;
  HandOffFileDialogs dialogs(WindowHandle(window),
                             [&](AppWindow&, const DialogRequest&, DialogReply) { started = true; });
  EXPECT_EQ(dialogs.choose_folder(QStringLiteral("Dossier")), std::nullopt);
  run_posted();
  EXPECT_FALSE(started);
}

// The percent-escapes are decoded to raw bytes, not to text. %C3%A9 becomes the two UTF-8 bytes of
// é, and %FF, which is not valid UTF-8, stays the single byte 0xFF. Non-file schemes and an empty
// URL give nullopt.
TEST(LocalPath, FileUrlsGiveTheirBytes) {
  EXPECT_EQ(local_path_of(QUrl(QStringLiteral("file:///home/ana/cl%C3%A9.pem"))), fs::path("/home/ana/clé.pem"));
  EXPECT_EQ(local_path_of(QUrl(QStringLiteral("file:///tmp/nom%FF%20brut"))), fs::path("/tmp/nom\xff brut"));
  EXPECT_EQ(local_path_of(QUrl(QStringLiteral("https://exemple.org/a"))), std::nullopt);
  EXPECT_EQ(local_path_of(QUrl()), std::nullopt);
}

// The toolkit's dialog, created over the real window and answered by the test.
TEST(ToolkitDialog, OpensOverTheWindowAndGivesThePickedFileOrNothing) {
  // Builds the real window with its QML engine, which the toolkit dialog needs. On failure the
  // error text explains why.
  auto created = app_window_new();
  ASSERT_TRUE(created.has_value()) << created.error().toStdString();
  AppWindow& window = **created;
  // Uses the toolkit dialog itself as the starter, in place of a recording lambda.
  HandOffFileDialogs dialogs(WindowHandle(window), &start_toolkit_dialog);
  const velnari_test_support::TempDir folder;
  const fs::path picked = folder / "ana.json";
  // Writes the file so that the picked path names a file that really exists in the folder.
  velnari_test_support::write_file(picked, "{}");

  // The dialog is cancelled first, then accepted, through the same dialogs object. The check at
  // the end of each pass, that the old dialog is gone, keeps the second findChild from catching
  // the first pass's dialog.
  for (bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "accepted" : "cancelled");
    DialogCall call([&] {
      return dialogs.open_file(QStringLiteral("Document de clé publique"), QStringLiteral("Document JSON"),
                               QStringLiteral("json"));
    });
    QObject* dialog = nullptr;
    // The dialog is created on the interface thread only after the worker asks, so the test polls
    // for it by its object name.
    ASSERT_TRUE(wait_until([&] {
      dialog = window.findChild<QObject*>(QStringLiteral("velnari_file_dialog"));
      return dialog != nullptr;
    }));
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Document de clé publique"));
    // The filter is built as "name (*.extension)". Here "Document JSON" and "json" give "Document
    // JSON (*.json)".
    EXPECT_EQ(dialog->property("nameFilters").toStringList(), QStringList{QStringLiteral("Document JSON (*.json)")});
    EXPECT_FALSE(call.done());
    if (accept) {
      // As the user would: into the file's folder, then the file.
      dialog->setProperty("currentFolder", QUrl::fromLocalFile(QString::fromStdString(folder.path().string())));
      dialog->setProperty("selectedFile", QUrl::fromLocalFile(QString::fromStdString(picked.string())));
      // done(Accepted) rather than accept(): the toolkit's own accept() takes
      // the name from its (untouched) name field instead.
      window.engine()
          ->toScriptValue(dialog)
          .property(QStringLiteral("done"))
          .callWithInstance(window.engine()->toScriptValue(dialog), {QJSValue(1)});
    } else {
      // Rejecting through the meta-object is the cancelled path, which must yield nullopt.
      QMetaObject::invokeMethod(dialog, "reject");
    }
    EXPECT_EQ(call.result(), accept ? std::optional(picked) : std::nullopt);
    // The dialog goes once answered.
    EXPECT_TRUE(wait_until([&] { return !window.findChild<QObject*>(QStringLiteral("velnari_file_dialog")); }));
  }
}

// A file chooser portal as the desktop offers it: it answers through the
// Response signal of the request object named after the caller's token.
class FakeFileChooser final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
  Q_PROPERTY(uint version READ version)

 public:
  // One record per OpenFile or SaveFile call the fake receives, kept so tests can check what the
  // client sent.
  struct Call {
    QString method;
    QString title;
    QVariantMap options;
    QString filters;  // "name:kind:pattern;…", decoded from a(sa(us))
  };

  // Keeps the connection that serve() sends its Response signals on.
  explicit FakeFileChooser(QDBusConnection bus) : bus_(std::move(bus)) {}
  // Exported as the interface's version property. The folder test lowers it to 2 and expects the
  // client to make no call.
  uint version() const { return version_; }

  // Left public so a test can change the version before asking.
  uint version_ = 4;
  // The portal answers before its method reply, on the token's path; an older
  // one answers later on a path of its own; a silent one never answers.
  bool older_portal = false;
  // When set, serve() returns a handle but sends no Response, so only the portal leaving the bus
  // can end the wait.
  bool silent = false;
  // Response code sent back: 0 carries the URIs, and the cancel case sends 1.
  uint code = 0;
  // Sent under "uris" in the Response's results map.
  QStringList uris;
  std::vector<Call> calls;

 public Q_SLOTS:
  // The trailing QDBusMessage parameter makes Qt pass in the incoming call, and serve() takes the
  // caller's unique name from it.
  QDBusObjectPath OpenFile(const QString& parent_window, const QString& title, const QVariantMap& options,
                           const QDBusMessage& message) {
    return serve(QStringLiteral("OpenFile"), parent_window, title, options, message);
  }
  QDBusObjectPath SaveFile(const QString& parent_window, const QString& title, const QVariantMap& options,
                           const QDBusMessage& message) {
    return serve(QStringLiteral("SaveFile"), parent_window, title, options, message);
  }

 private:
  // Flattens the filters option into "name:kind:pattern" entries joined by ';'. For example, "Clé
  // privée" with (0, "*.pem") gives "Clé privée:0:*.pem". A missing option gives an empty string.
  // A wrong signature gives "signature …", so the mismatch shows up in the test's comparison.
  static QString decode_filters(const QVariant& value) {
    if (!value.canConvert<QDBusArgument>()) return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QStringLiteral("a(sa(us))"))
      return QStringLiteral("signature ") + argument.currentSignature();
    QStringList out;
    argument.beginArray();
    while (!argument.atEnd()) {
      QString name;
      argument.beginStructure();
      argument >> name;
      argument.beginArray();
      while (!argument.atEnd()) {
        uint kind = 0;
        QString pattern;
        argument.beginStructure();
        argument >> kind >> pattern;
        argument.endStructure();
        out << name + QLatin1Char(':') + QString::number(kind) + QLatin1Char(':') + pattern;
      }
      argument.endArray();
      argument.endStructure();
    }
    argument.endArray();
    return out.join(QLatin1Char(';'));
  }

  QDBusObjectPath serve(const QString& method, const QString&, const QString& title, const QVariantMap& options,
                        const QDBusMessage& message) {
    // Records the call before anything else, so the silent case is recorded too.
    calls.push_back({method, title, options, decode_filters(options.value(QStringLiteral("filters")))});
    // A unique name such as ":1.42" becomes "1_42": the leading ':' is dropped and each '.'
    // becomes '_', which gives the sender part of the request path.
    QString sender = message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    // The older portal ignores the caller's handle_token. Its handle then differs from the path
    // the client could predict, so the client must follow the returned path instead.
    const QString token =
        older_portal ? QStringLiteral("ancien") : options.value(QStringLiteral("handle_token")).toString();
    const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    // The answer is a Response signal on the Request interface, emitted from the handle's path.
    QDBusMessage response = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                       QStringLiteral("Response"));
    // The signal body carries the response code, then a map holding the URIs.
    response << code << QVariantMap{{QStringLiteral("uris"), uris}};
    // Silent: the caller gets a handle but never an answer.
    if (silent) return QDBusObjectPath(handle);
    // Older: the answer goes out 50 ms later, after the method reply. The lambda copies the
    // connection and the message so it does not depend on this call's locals.
    if (older_portal)
      QTimer::singleShot(50, this, [bus = bus_, response] { bus.send(response); });
    else
      bus_.send(response);
    return QDBusObjectPath(handle);
  }

  QDBusConnection bus_;
};

// Every test runs against a private dbus-daemon rather than the session bus, with the fake portal
// and the client on separate connections.
class PortalDialog : public testing::Test {
 protected:
  // --print-address writes the bus address as the first line of standard output. If the daemon
  // fails to start or prints nothing, address_ stays empty and SetUp skips each test.
  static void SetUpTestSuite() {
    daemon_ = new QProcess;
    daemon_->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!daemon_->waitForStarted() || !daemon_->waitForReadyRead()) return;
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
  }
  // The named connections are closed only here, once per suite. Each test's TearDown just
  // unregisters the portal.
  static void TearDownTestSuite() {
    QDBusConnection::disconnectFromBus(QStringLiteral("velnari-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("velnari-fake-portal"));
    if (daemon_) {
      daemon_->kill();
      daemon_->waitForFinished();
      delete daemon_;
      daemon_ = nullptr;
    }
  }
  // Using two connections gives the client and the portal different unique names, as with a real
  // portal in its own process.
  void SetUp() override {
    if (address_.isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    portal_bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address_, QStringLiteral("velnari-fake-portal")));
    client_bus_ =
        std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, QStringLiteral("velnari-client")));
    ASSERT_TRUE(portal_bus_->isConnected());
    ASSERT_TRUE(client_bus_->isConnected());
    portal_ = std::make_unique<FakeFileChooser>(*portal_bus_);
    // Exporting slots and properties makes OpenFile, SaveFile and the version property callable on
    // the bus.
    ASSERT_TRUE(portal_bus_->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal_.get(),
                                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    // The client finds the portal by this well-known name. The tests below release it to simulate
    // an absent or departing portal.
    ASSERT_TRUE(portal_bus_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  }
  // Releases the name and object so the next test's SetUp can register them again. When a test has
  // already dropped portal_bus_, this is skipped.
  void TearDown() override {
    if (portal_bus_) {
      portal_bus_->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
      portal_bus_->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }
  }

  // Runs one request the way the program would: from a worker, handed to the interface thread,
  // then sent to the portal over the client connection.
  std::optional<fs::path> ask(const DialogRequest& request) {
    // A copy of the connection is captured by value, so the starter does not depend on the
    // fixture's pointer.
    const QDBusConnection bus = *client_bus_;
    HandOffFileDialogs dialogs(WindowHandle(window_),
                               [bus](AppWindow& window, const DialogRequest& asked, DialogReply reply) {
                                 start_portal_dialog_on(bus, window, asked, std::move(reply));
                               });
    DialogCall call([&] { return dialogs.ask(request); });
    return call.result();
  }

  static inline QProcess* daemon_ = nullptr;
  static inline QString address_;
  AppWindow window_;
  std::unique_ptr<QDBusConnection> portal_bus_;
  std::unique_ptr<QDBusConnection> client_bus_;
  std::unique_ptr<FakeFileChooser> portal_;
};

TEST_F(PortalDialog, EachCallGoesToTheChooserWithItsOptionsAndGivesItsAnswer) {
  struct Case {
    DialogRequest request;
    bool older_portal;
    uint code;
    QStringList uris;
    QString method;
    QString filters;
    std::optional<fs::path> expected;
  };
  // Four cases: an open file on a current portal, a save on an older portal, a folder sent as
  // OpenFile with directory set and no filters, and a cancel with code 1 that yields nothing.
  const Case cases[] = {
      {{.kind = DialogRequest::Kind::OpenFile,
        .title = QStringLiteral("Clé reçue"),
        .filter_name = QStringLiteral("Clé privée"),
        .extension = QStringLiteral("pem")},
       false,
       0,
       {QStringLiteral("file:///home/ana/cl%C3%A9.pem")},
       QStringLiteral("OpenFile"),
       QStringLiteral("Clé privée:0:*.pem"),
       fs::path("/home/ana/clé.pem")},
      {{.kind = DialogRequest::Kind::SaveFile,
        .title = QStringLiteral("Exporter"),
        .filter_name = QStringLiteral("Document JSON"),
        .extension = QStringLiteral("json"),
        .default_file_name = QStringLiteral("demande.json")},
       true,
       0,
       {QStringLiteral("file:///exports/demande.json")},
       QStringLiteral("SaveFile"),
       QStringLiteral("Document JSON:0:*.json"),
       fs::path("/exports/demande.json")},
      {{.kind = DialogRequest::Kind::ChooseFolder, .title = QStringLiteral("Dossier de l'administrateur")},
       false,
       0,
       {QStringLiteral("file:///srv/admin")},
       QStringLiteral("OpenFile"),
       QString(),
       fs::path("/srv/admin")},
      {{.kind = DialogRequest::Kind::OpenFile,
        .title = QStringLiteral("Annulé"),
        .filter_name = QStringLiteral("x"),
        .extension = QStringLiteral("json")},
       false,
       1,
       {},
       QStringLiteral("OpenFile"),
       QStringLiteral("x:0:*.json"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.title.toStdString());
    // Resets the fake's record and answer for each case, since the fixture and its portal live
    // across the whole loop.
    portal_->calls.clear();
    portal_->older_portal = c.older_portal;
    portal_->code = c.code;
    portal_->uris = c.uris;

    EXPECT_EQ(ask(c.request), c.expected);

    // Each request must reach the portal exactly once.
    ASSERT_EQ(portal_->calls.size(), 1u);
    const FakeFileChooser::Call& call = portal_->calls[0];
    EXPECT_EQ(call.method, c.method);
    EXPECT_EQ(call.title, c.request.title);
    EXPECT_EQ(call.filters, c.filters);
    EXPECT_EQ(call.options.value(QStringLiteral("directory")).toBool(),
              c.request.kind == DialogRequest::Kind::ChooseFolder);
    // Kinds without a default file name must send current_name empty or leave it out.
    EXPECT_EQ(call.options.value(QStringLiteral("current_name")).toString(), c.request.default_file_name);
  }
}

// Only a local file's absolute path is taken from the portal's answer.
TEST_F(PortalDialog, OnlyALocalAbsolutePathIsTaken) {
  struct Case {
    const char* uri;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"file:///home/ana/demande.json", fs::path("/home/ana/demande.json")},
      {"file://localhost/home/ana/demande.json", fs::path("/home/ana/demande.json")},
      {"file://serveur.exemple/home/ana/demande.json", std::nullopt},
      {"file:home/ana/demande.json", std::nullopt},
      {"file:///home/ana/demande.json%00.pem", std::nullopt},
      {"file:///home/ana/%00", std::nullopt},
      {"https://exemple.org/demande.json", std::nullopt},
      {"smb://serveur/partage/demande.json", std::nullopt},
      {"file://", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    portal_->uris = {QString::fromUtf8(c.uri)};
    EXPECT_EQ(ask({.kind = DialogRequest::Kind::SaveFile,
                   .title = QStringLiteral("Exporter"),
                   .filter_name = QStringLiteral("Document JSON"),
                   .extension = QStringLiteral("json"),
                   .default_file_name = QStringLiteral("demande.json")}),
              c.expected);
  }
}

// A portal that leaves the bus while its dialog is open will never answer:
// the waiting worker is given nothing.
TEST_F(PortalDialog, APortalThatLeavesTheBusGivesNothing) {
  for (bool connection_closed : {false, true}) {
    SCOPED_TRACE(connection_closed ? "its connection closed" : "its name released");
    // The first pass released the portal's name, so the second pass registers it again before
    // asking.
    if (connection_closed) {
      ASSERT_TRUE(portal_bus_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    portal_->calls.clear();
    // The fake never answers, so the wait can end only through the portal leaving the bus.
    portal_->silent = true;
    const QDBusConnection bus = *client_bus_;
    HandOffFileDialogs dialogs(WindowHandle(window_),
                               [bus](AppWindow& window, const DialogRequest& asked, DialogReply reply) {
                                 start_portal_dialog_on(bus, window, asked, std::move(reply));
                               });
    DialogCall call([&] {
      return dialogs.open_file(QStringLiteral("Clé reçue"), QStringLiteral("Clé privée"), QStringLiteral("pem"));
    });
    // The test waits until the request has reached the portal, so that it leaves while the dialog
    // is open.
    ASSERT_TRUE(wait_until([&] { return portal_->calls.size() == 1; }));
    run_posted();
    // The worker must still be waiting after the call has arrived.
    EXPECT_FALSE(call.done());

    if (connection_closed) {
      // The connection closes with its last handle, as when the portal's process ends.
      portal_bus_->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
      portal_.reset();
      portal_bus_.reset();
      QDBusConnection::disconnectFromBus(QStringLiteral("velnari-fake-portal"));
    } else {
      // This pass releases only the name and keeps the connection open.
      portal_bus_->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    // Either way of leaving must release the worker with nothing.
    EXPECT_EQ(call.result(), std::nullopt);
  }
}

TEST_F(PortalDialog, AFolderOnAPortalWithoutFolderSelectionGoesToTheToolkitDialog) {
  // With version 2, a folder request must not reach the portal at all.
  portal_->version_ = 2;
  // The window has no QML engine here: the toolkit's dialog answers nothing.
  EXPECT_EQ(ask({.kind = DialogRequest::Kind::ChooseFolder, .title = QStringLiteral("Dossier")}), std::nullopt);
  EXPECT_TRUE(portal_->calls.empty());
}

TEST_F(PortalDialog, NoPortalOnTheBusGoesToTheToolkitDialog) {
  // With the well-known name released, no portal is on the bus. The request must fall back to the
  // toolkit dialog, which answers nothing here, and the fake must record no call.
  portal_bus_->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
  EXPECT_EQ(ask({.kind = DialogRequest::Kind::OpenFile,
                 .title = QStringLiteral("Fichier"),
                 .filter_name = QStringLiteral("x"),
                 .extension = QStringLiteral("json")}),
            std::nullopt);
  EXPECT_TRUE(portal_->calls.empty());
}

}  // namespace
}  // namespace reraderavi::app

#include "file_dialogs_test.moc"
