#pragma once

// The small lock-guarded objects that start-up creates once and hands to the
// handlers, the workers and the permanent connection: the page to return to,
// the paths picked in a file dialog, the servers being synchronised, the
// permanent-connection switch, the session generation, and what a lock
// overtook untold.

#include "reraderavi/app/app_window.hpp"

#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace reraderavi::app {

// Why an operation the lock overtook was not done: the lock's own refusal is
// told as the lock, any other (`error`) as it stands.
inline const QString kOvertakenByLockReason = QStringLiteral("application verrouillée");
inline QString overtaken_reason(bool refused_by_lock, const QString& error) {
  return refused_by_lock ? kOvertakenByLockReason : error;
}

// What the lock overtook and dropped the result of, kept in memory until the
// page where the person asked for it tells it after the next unlock.
// Interface thread only.
struct OvertakenNotices {
  // The application password changed on disk: the unlock page says so, and
  // with each refused unlock, until an unlock succeeds.
  bool app_password = false;
  // What the key files became (a new password, a new key): the key page's
  // unlock line and the home page's unlock panel say it, and each refused key
  // unlock again, until one succeeds. Empty: nothing to tell.
  QString key_files;
  // A creation or an import of the key not done: the key page says so once,
  // on its form, open again.
  struct KeyForm {
    bool import = false;
    QString text;
  };
  std::optional<KeyForm> key_form;
  // A change of the application password not done: the settings page says so once.
  QString app_password_change;
  // A rename: that server's page says what became of it once; one not done
  // opens its form again on the label that was typed.
  struct Rename {
    QString server_id;
    QString label;
    QString text;
    bool done = false;
  };
  std::optional<Rename> rename;
};

// The page that go_back returns to from the theme and information pages.
class ReturnPageSlot {
 public:
  explicit ReturnPageSlot(PageNumber page = PageNumber::HomePage) : page_(page) {}
  PageNumber load() const {
    std::lock_guard guard(lock_);
    return page_;
  }
  void store(PageNumber page) {
    std::lock_guard guard(lock_);
    page_ = page;
  }

 private:
  mutable std::mutex lock_;
  PageNumber page_;
};

// The path a file dialog's result left for the action that uses it. Reading
// copies the path out and leaves it in place, so a second confirmation uses
// the same file until another is picked.
class PickedPathSlot {
 public:
  std::optional<std::filesystem::path> copy() const {
    std::lock_guard guard(lock_);
    return path_;
  }
  void replace(std::filesystem::path path) {
    std::lock_guard guard(lock_);
    path_ = std::move(path);
  }
  void clear() {
    std::lock_guard guard(lock_);
    path_.reset();
  }

 private:
  mutable std::mutex lock_;
  std::optional<std::filesystem::path> path_;
};

// The servers that a permanent-connection thread is synchronising.
class ServersBeingSynced {
 public:
  // False when the server was already recorded.
  bool insert(const std::string& server_id) {
    std::lock_guard guard(lock_);
    return ids_.insert(server_id).second;
  }
  void erase(const std::string& server_id) {
    std::lock_guard guard(lock_);
    ids_.erase(server_id);
  }
  bool contains(const std::string& server_id) const {
    std::lock_guard guard(lock_);
    return ids_.contains(server_id);
  }

 private:
  mutable std::mutex lock_;
  std::set<std::string> ids_;
};

using PermanentConnectionSwitch = std::atomic<bool>;

// Counts the locks of the application. A result computed in an earlier
// session (before the last lock) must not reach the interface of the next.
class SessionGeneration {
 public:
  std::uint64_t current() const { return value_.load(std::memory_order_acquire); }
  // Interface thread, when the application is locked.
  void advance() { value_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

}  // namespace reraderavi::app
