#pragma once

// The file dialogs that actions open from their worker threads. Each call
// blocks its thread until the user answers and gives the chosen path, or
// nothing when the user cancels. The real dialogs run on the interface
// thread: the desktop portal's file chooser when the session bus offers it,
// else the toolkit's own dialog over the main window.

#include "app/worker.hpp"

#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace reraderavi::app {

struct DialogRequest {
  enum class Kind { ChooseFolder, OpenFile, SaveFile };
  Kind kind = Kind::OpenFile;
  QString title;
  // OpenFile and SaveFile: one filter, its name and its extension (without the dot).
  QString filter_name;
  QString extension;
  // SaveFile: the name proposed.
  QString default_file_name;
  bool operator==(const DialogRequest&) const = default;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Worker threads only; on the interface thread they answer nothing at once.
  virtual std::optional<std::filesystem::path> choose_folder(const QString& title) = 0;
  virtual std::optional<std::filesystem::path> open_file(const QString& title, const QString& filter_name,
                                                         const QString& extension) = 0;
  virtual std::optional<std::filesystem::path> save_file(const QString& title, const QString& filter_name,
                                                         const QString& extension,
                                                         const QString& default_file_name) = 0;
};

// The answer a dialog on the interface thread owes to the worker waiting for
// it. The first answer counts; when the last copy goes unanswered (the
// dialog or the window was destroyed first) the worker gets nothing.
class DialogReply {
 public:
  void answer(std::optional<std::filesystem::path> path) const;

 private:
  friend class HandOffFileDialogs;
  struct State;
  struct Sender;
  explicit DialogReply(std::shared_ptr<Sender> sender) : sender_(std::move(sender)) {}
  std::shared_ptr<Sender> sender_;
};

// Shows the dialog of `request` on the interface thread and answers `reply`
// once the user is done.
using DialogStarter = std::function<void(AppWindow& window, const DialogRequest& request, DialogReply reply)>;

// The three calls as a hand-off: the worker posts the request to the
// interface thread, where `starter` opens the dialog, and waits for its reply.
class HandOffFileDialogs final : public FileDialogs {
 public:
  HandOffFileDialogs(WindowHandle window, DialogStarter starter);

  std::optional<std::filesystem::path> choose_folder(const QString& title) override;
  std::optional<std::filesystem::path> open_file(const QString& title, const QString& filter_name,
                                                 const QString& extension) override;
  std::optional<std::filesystem::path> save_file(const QString& title, const QString& filter_name,
                                                 const QString& extension, const QString& default_file_name) override;

  std::optional<std::filesystem::path> ask(const DialogRequest& request);

 private:
  WindowHandle window_;
  DialogStarter starter_;
};

// The toolkit's own dialog (QtQuick.Dialogs) over the window; nothing for a
// window without its QML engine.
void start_toolkit_dialog(AppWindow& window, const DialogRequest& request, DialogReply reply);
// The desktop portal's file chooser; the toolkit's dialog when the session
// bus or the portal cannot serve the request.
void start_portal_dialog(AppWindow& window, const DialogRequest& request, DialogReply reply);

// The real dialogs of the program.
std::shared_ptr<FileDialogs> make_file_dialogs(const WindowHandle& window);

// The path of a local file URL with its bytes as the URL encodes them (a name
// need not be valid UTF-8): a "file" URL with no host or "localhost" and an
// absolute path without NUL; nothing for any other.
std::optional<std::filesystem::path> local_path_of(const QUrl& url);

}  // namespace reraderavi::app
