#pragma once

// The small lock-guarded objects that start-up creates once and hands to the
// handlers, the workers and the permanent connection: the page to return to,
// the paths picked in a file dialog, the servers being synchronised, the
// permanent-connection switch, the session generation, and the password
// changes a lock kept untold.

#include "reraderavi/app/app_window.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace reraderavi::app {

// The password changes that reached the disk while a lock dropped their
// result, kept in memory until the person has unlocked again with a password:
// the unlock page tells the application password's, the key page and the
// home page's unlock panel the key password's. Interface thread only.
struct PasswordChangeNotices {
  bool app_password = false;
  bool key_password = false;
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
