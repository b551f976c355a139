#pragma once

// File dialogs for tests: each call records its request and gives the next
// scripted answer at once, nothing (a cancel) once the script is used up; or,
// once held, only when the test lets it (a dialog the person leaves open).

#include "app/file_dialogs.hpp"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace reraderavi::app::testing_support {

class ScriptedFileDialogs final : public FileDialogs {
 public:
  void script(std::optional<std::filesystem::path> answer) {
    std::lock_guard guard(lock_);
    answers_.push_back(std::move(answer));
  }
  std::vector<DialogRequest> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }
  // The calls from now on wait for release() before they answer.
  void hold() {
    std::lock_guard guard(lock_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard guard(lock_);
      held_ = false;
    }
    released_.notify_all();
  }
  // How many calls wait for release().
  int waiting() const {
    std::lock_guard guard(lock_);
    return waiting_;
  }

  std::optional<std::filesystem::path> choose_folder(const QString& title) override {
    return answer({.kind = DialogRequest::Kind::ChooseFolder, .title = title});
  }
  std::optional<std::filesystem::path> open_file(const QString& title, const QString& filter_name,
                                                 const QString& extension) override {
    return answer(
        {.kind = DialogRequest::Kind::OpenFile, .title = title, .filter_name = filter_name, .extension = extension});
  }
  std::optional<std::filesystem::path> save_file(const QString& title, const QString& filter_name,
                                                 const QString& extension, const QString& default_file_name) override {
    return answer({.kind = DialogRequest::Kind::SaveFile,
                   .title = title,
                   .filter_name = filter_name,
                   .extension = extension,
                   .default_file_name = default_file_name});
  }

 private:
  std::optional<std::filesystem::path> answer(DialogRequest request) {
    std::unique_lock guard(lock_);
    requests_.push_back(std::move(request));
    ++waiting_;
    released_.wait(guard, [this] { return !held_; });
    --waiting_;
    if (answers_.empty()) return std::nullopt;
    auto next = std::move(answers_.front());
    answers_.pop_front();
    return next;
  }

  mutable std::mutex lock_;
  std::condition_variable released_;
  bool held_ = false;
  int waiting_ = 0;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<DialogRequest> requests_;
};

}  // namespace reraderavi::app::testing_support
