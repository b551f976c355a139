// The desktop portal's file chooser (org.freedesktop.portal.FileChooser) on
// the session bus. Every call is asynchronous on the interface thread: the
// interface's version, then OpenFile or SaveFile, then the Response signal of
// the request object. When the bus or the portal cannot serve the request,
// the toolkit's own dialog takes it over with the same reply; when the portal
// leaves the bus while the request waits, the reply is nothing.

#include "app/portal_file_dialog.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QObject>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QStringList>
#include <QVariantMap>

namespace reraderavi::app {

// One pattern of a portal filter: kind 0 is a glob, 1 a MIME type.
struct PortalFilterPattern {
  uint kind = 0;
  QString pattern;
};
// A filter as the portal takes it: (sa(us)).
struct PortalFilter {
  QString name;
  QList<PortalFilterPattern> patterns;
};

}  // namespace reraderavi::app

Q_DECLARE_METATYPE(reraderavi::app::PortalFilterPattern)
Q_DECLARE_METATYPE(reraderavi::app::PortalFilter)

namespace reraderavi::app {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilterPattern& pattern) {
  argument.beginStructure();
  argument << pattern.kind << pattern.pattern;
  argument.endStructure();
  return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilterPattern& pattern) {
  argument.beginStructure();
  argument >> pattern.kind >> pattern.pattern;
  argument.endStructure();
  return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilter& filter) {
  argument.beginStructure();
  argument << filter.name << filter.patterns;
  argument.endStructure();
  return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilter& filter) {
  argument.beginStructure();
  argument >> filter.name >> filter.patterns;
  argument.endStructure();
  return argument;
}

namespace {

QString portal_service() { return QStringLiteral("org.freedesktop.portal.Desktop"); }
QString portal_path() { return QStringLiteral("/org/freedesktop/portal/desktop"); }
QString file_chooser_interface() { return QStringLiteral("org.freedesktop.portal.FileChooser"); }
QString request_interface() { return QStringLiteral("org.freedesktop.portal.Request"); }
// Folder selection came with version 3 of the interface.
constexpr uint kFolderVersion = 3;

void register_portal_types() {
  qDBusRegisterMetaType<PortalFilterPattern>();
  qDBusRegisterMetaType<QList<PortalFilterPattern>>();
  qDBusRegisterMetaType<PortalFilter>();
  qDBusRegisterMetaType<QList<PortalFilter>>();
}

QString parent_window_id(AppWindow& window) {
  // Only an X11 window can be named without the foreign-toplevel protocol.
  QQuickWindow* quick = window.quick_window();
  if (!quick || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
  return QStringLiteral("x11:") + QString::number(quick->winId(), 16);
}

// One request to the portal, from the version check to the answer; it
// deletes itself once it has answered or handed over.
class PortalRequest final : public QObject {
  Q_OBJECT

 public:
  PortalRequest(QDBusConnection bus, AppWindow& window, DialogRequest request, DialogReply reply)
      : QObject(&window),
        window_(window),
        request_(std::move(request)),
        reply_(std::move(reply)),
        bus_(std::move(bus)) {}

  void start() {
    // A portal that leaves the bus (it ended, it was restarted) answers no
    // more: the waiting worker is told nothing was chosen.
    auto* gone = new QDBusServiceWatcher(portal_service(), bus_, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(gone, &QDBusServiceWatcher::serviceUnregistered, this, [this] { finish(std::nullopt); });
    QDBusMessage get = QDBusMessage::createMethodCall(
        portal_service(), portal_path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << file_chooser_interface() << QStringLiteral("version");
    watch(bus_.asyncCall(get), &PortalRequest::version_known);
  }

 public Q_SLOTS:
  void response(uint code, const QVariantMap& results) {
    if (code != 0) {
      finish(std::nullopt);
      return;
    }
    const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
    finish(uris.isEmpty() ? std::nullopt : local_path_of(QUrl(uris.first())));
  }

 private:
  void watch(const QDBusPendingCall& call, void (PortalRequest::*handler)(QDBusPendingCallWatcher*)) {
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, handler);
  }

  void version_known(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *watcher;
    const bool folder = request_.kind == DialogRequest::Kind::ChooseFolder;
    if (reply.isError() || (folder && reply.value().variant().toUInt() < kFolderVersion))
      hand_over();
    else
      call_chooser();
  }

  void call_chooser() {
    register_portal_types();
    const QString token = QStringLiteral("velnari_%1").arg(QRandomGenerator::system()->generate64(), 0, 16);
    QString sender = bus_.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    // Listening before the call: the answer may come before the call's reply.
    listen(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));

    QVariantMap options{{QStringLiteral("handle_token"), token}, {QStringLiteral("modal"), true}};
    const bool save = request_.kind == DialogRequest::Kind::SaveFile;
    if (request_.kind == DialogRequest::Kind::ChooseFolder) {
      options.insert(QStringLiteral("directory"), true);
    } else {
      QString extension = request_.extension;
      while (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
      const PortalFilter filter{request_.filter_name, {{0, QStringLiteral("*.") + extension}}};
      options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<PortalFilter>{filter}));
      options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filter));
      if (save && !request_.default_file_name.isEmpty())
        options.insert(QStringLiteral("current_name"), request_.default_file_name);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(portal_service(), portal_path(), file_chooser_interface(),
                                                       save ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"));
    call << parent_window_id(window_) << request_.title << options;
    watch(bus_.asyncCall(call), &PortalRequest::chooser_called);
  }

  void chooser_called(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
      hand_over();
      return;
    }
    // Older portals do not take the token into the handle.
    if (const QString handle = reply.value().path(); handle != listened_path_) listen(handle);
  }

  void listen(const QString& path) {
    if (!listened_path_.isEmpty())
      bus_.disconnect(portal_service(), listened_path_, request_interface(), QStringLiteral("Response"), this,
                      SLOT(response(uint, QVariantMap)));
    listened_path_ = path;
    bus_.connect(portal_service(), path, request_interface(), QStringLiteral("Response"), this,
                 SLOT(response(uint, QVariantMap)));
  }

  void finish(std::optional<std::filesystem::path> path) {
    if (stopped_) return;
    reply_.answer(std::move(path));
    stop();
  }

  void hand_over() {
    if (stopped_) return;
    start_toolkit_dialog(window_, request_, reply_);
    stop();
  }

  // Whatever comes after the answer or the hand-over (a late signal, the
  // portal leaving) is for nobody.
  void stop() {
    stopped_ = true;
    if (!listened_path_.isEmpty())
      bus_.disconnect(portal_service(), listened_path_, request_interface(), QStringLiteral("Response"), this,
                      SLOT(response(uint, QVariantMap)));
    listened_path_.clear();
    deleteLater();
  }

  AppWindow& window_;
  DialogRequest request_;
  DialogReply reply_;
  QDBusConnection bus_;
  QString listened_path_;
  bool stopped_ = false;
};

}  // namespace

void start_portal_dialog_on(const QDBusConnection& bus, AppWindow& window, const DialogRequest& request,
                            DialogReply reply) {
  if (!bus.isConnected()) {
    start_toolkit_dialog(window, request, std::move(reply));
    return;
  }
  (new PortalRequest(bus, window, request, std::move(reply)))->start();
}

void start_portal_dialog(AppWindow& window, const DialogRequest& request, DialogReply reply) {
  start_portal_dialog_on(QDBusConnection::sessionBus(), window, request, std::move(reply));
}

}  // namespace reraderavi::app

#include "portal_file_dialog.moc"
