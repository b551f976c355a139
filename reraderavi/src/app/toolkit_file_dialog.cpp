// The toolkit's own file and folder dialogs (QtQuick.Dialogs), created on the
// interface thread over the main window for one request each.

#include "app/file_dialogs.hpp"

#include <QDir>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>
#include <QVariant>

namespace reraderavi::app {
namespace {

// QtQuick.Dialogs' FileDialog.fileMode values.
constexpr int kOpenFileMode = 0;
constexpr int kSaveFileMode = 2;

// One open dialog and the reply it owes; both go when the user answers, or
// with the window.
class ToolkitDialogSession final : public QObject {
  Q_OBJECT

 public:
  ToolkitDialogSession(QObject* dialog, bool folder, DialogReply reply, QObject* parent)
      : QObject(parent), dialog_(dialog), folder_(folder), reply_(std::move(reply)) {
    dialog_->setParent(this);
    connect(dialog_, SIGNAL(accepted()), this, SLOT(accepted()));
    connect(dialog_, SIGNAL(rejected()), this, SLOT(rejected()));
  }

 public Q_SLOTS:
  void accepted() {
    const QUrl url = dialog_->property(folder_ ? "selectedFolder" : "selectedFile").toUrl();
    finish(local_path_of(url));
  }
  void rejected() { finish(std::nullopt); }

 private:
  void finish(std::optional<std::filesystem::path> path) {
    reply_.answer(std::move(path));
    deleteLater();
  }

  QObject* dialog_;
  bool folder_;
  DialogReply reply_;
};

QByteArray dialog_source(bool folder) {
  return folder ? QByteArrayLiteral("import QtQuick.Dialogs\nFolderDialog {}\n")
                : QByteArrayLiteral("import QtQuick.Dialogs\nFileDialog {}\n");
}

QString extension_of(const DialogRequest& request) {
  QString extension = request.extension;
  while (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
  return extension;
}

}  // namespace

void start_toolkit_dialog(AppWindow& window, const DialogRequest& request, DialogReply reply) {
  QQmlEngine* engine = window.engine();
  if (!engine) {
    reply.answer(std::nullopt);
    return;
  }
  const bool folder = request.kind == DialogRequest::Kind::ChooseFolder;
  QQmlComponent component(engine);
  component.setData(dialog_source(folder), QUrl());
  QObject* dialog = component.create();
  if (!dialog) {
    reply.answer(std::nullopt);
    return;
  }
  dialog->setObjectName(QStringLiteral("velnari_file_dialog"));
  dialog->setProperty("title", request.title);
  if (QQuickWindow* parent = window.quick_window()) dialog->setProperty("parentWindow", QVariant::fromValue(parent));
  const QUrl home = QUrl::fromLocalFile(QDir::homePath());
  dialog->setProperty("currentFolder", home);
  if (!folder) {
    const QString extension = extension_of(request);
    dialog->setProperty("fileMode", request.kind == DialogRequest::Kind::SaveFile ? kSaveFileMode : kOpenFileMode);
    dialog->setProperty("nameFilters",
                        QStringList{request.filter_name + QStringLiteral(" (*.") + extension + QLatin1Char(')')});
    if (request.kind == DialogRequest::Kind::SaveFile) {
      // Only when saving: an open dialog would add it to whatever it picked.
      dialog->setProperty("defaultSuffix", extension);
      if (!request.default_file_name.isEmpty())
        dialog->setProperty("selectedFile",
                            QUrl::fromLocalFile(QDir(QDir::homePath()).filePath(request.default_file_name)));
    }
  }
  // Owned by the window: it goes with it, answering nothing, if the user never does.
  auto* session = new ToolkitDialogSession(dialog, folder, std::move(reply), &window);
  QMetaObject::invokeMethod(dialog, "open");
  // A dialog whose implementation could not be loaded never shows, and would
  // never answer: the worker gets nothing rather than waiting for ever.
  if (!dialog->property("visible").toBool()) session->rejected();
}

}  // namespace reraderavi::app

#include "toolkit_file_dialog.moc"
