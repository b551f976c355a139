/*
 * Lets a worker thread open a file dialog on the interface thread and blocks the worker until an
 * answer comes. ask posts the request and a DialogReply to the window. The starter shows the
 * dialog and answers through the reply, which fills the shared State and wakes the waiting worker.
 * The Sender behind all copies of one reply gives an empty answer when the last copy goes, so the
 * worker is not left waiting on a destroyed dialog. local_path_of turns a dialog's file URL into a
 * path.
 */
#include "app/file_dialogs.hpp"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <string>

namespace reraderavi::app {

namespace fs = std::filesystem;

struct DialogReply::State {
  std::mutex lock;
  std::condition_variable answered_cv;
  bool answered = false;
  std::optional<fs::path> path;

  void give(std::optional<fs::path> answer) {
    {
      std::lock_guard guard(lock);
      // Only the first answer counts: the Sender's empty answer at its destruction is ignored
      // after a real one.
      if (answered) return;
      answered = true;
      path = std::move(answer);
    }
    answered_cv.notify_all();
  }
  std::optional<fs::path> wait() {
    std::unique_lock guard(lock);
    answered_cv.wait(guard, [this] { return answered; });
    // The path is moved out, since ask waits on its State once.
    return std::move(path);
  }
};

// Shared by every copy of one reply; its end answers for a dialog that never did.
struct DialogReply::Sender {
  explicit Sender(std::shared_ptr<State> answer_state) : state(std::move(answer_state)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { state->give(std::nullopt); }
  std::shared_ptr<State> state;
};

void DialogReply::answer(std::optional<fs::path> path) const { sender_->state->give(std::move(path)); }

HandOffFileDialogs::HandOffFileDialogs(WindowHandle window, DialogStarter starter)
    : window_(std::move(window)), starter_(std::move(starter)) {}

std::optional<fs::path> HandOffFileDialogs::ask(const DialogRequest& request) {
  // Waiting here on the interface thread would wait for ever.
  if (QCoreApplication* application = QCoreApplication::instance();
      application && QThread::currentThread() == application->thread())
    return std::nullopt;
  auto state = std::make_shared<DialogReply::State>();
  {
    // This block ends ask's own copy of the reply before waiting, so only the posted copies keep
    // the Sender alive. If the post is never run, the Sender's end answers nothing and wait
    // returns instead of blocking for ever.
    DialogReply reply(std::make_shared<DialogReply::Sender>(state));
    window_.post([starter = starter_, request, reply](AppWindow& window) { starter(window, request, reply); });
  }
  return state->wait();
}

std::optional<fs::path> HandOffFileDialogs::choose_folder(const QString& title) {
  return ask({.kind = DialogRequest::Kind::ChooseFolder, .title = title});
}

std::optional<fs::path> HandOffFileDialogs::open_file(const QString& title, const QString& filter_name,
                                                      const QString& extension) {
  return ask(
      {.kind = DialogRequest::Kind::OpenFile, .title = title, .filter_name = filter_name, .extension = extension});
}

std::optional<fs::path> HandOffFileDialogs::save_file(const QString& title, const QString& filter_name,
                                                      const QString& extension, const QString& default_file_name) {
  return ask({.kind = DialogRequest::Kind::SaveFile,
              .title = title,
              .filter_name = filter_name,
              .extension = extension,
              .default_file_name = default_file_name});
}

std::shared_ptr<FileDialogs> make_file_dialogs(const WindowHandle& window) {
  return std::make_shared<HandOffFileDialogs>(window, &start_portal_dialog);
}

std::optional<fs::path> local_path_of(const QUrl& url) {
  if (!url.isValid() || url.scheme() != QLatin1String("file")) return std::nullopt;
  // Another host's file would be read or written here under its path.
  if (const QString host = url.host(); !host.isEmpty() && host != QLatin1String("localhost")) return std::nullopt;
  // The path is decoded from its fully encoded form, so the bytes stay as the URL encodes them
  // rather than passing through UTF-8 text: "%C3%A9" becomes two bytes.
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  // A NUL would cut the path short at the system call.
  if (!bytes.startsWith('/') || bytes.contains('\0')) return std::nullopt;
  return fs::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace reraderavi::app
