#pragma once

// Acts on a real window as its user does: finds the pages' items by their
// object names, clicks them with the mouse at their centre (scrolled into
// view first), types into fields, presses Enter, and waits until what the
// window shows changes. Every failure is a test failure that names what was
// missing or never came; the calls answer false (or null) then, so that a
// test can stop with ASSERT_TRUE.
//
// An item found is only good until events run again: a list model replaced
// whole (every reload) deletes its delegates. So the actions take the item's
// name, or a function that finds it, and find it again when it was replaced
// while being brought into view; an item answered by `find` is for reading
// at once, not for keeping across a wait.

#include "reraderavi/app/app_window.hpp"

#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <chrono>
#include <functional>
#include <string_view>

namespace reraderavi::app::testing_support {

// Long enough for a key creation under a sanitizer on a loaded machine; the
// bound only keeps a broken test from hanging.
inline constexpr std::chrono::milliseconds kUserWait{120000};

class UserDriver {
 public:
  explicit UserDriver(AppWindow& window) : window_(&window) {}

  AppWindow& window() const { return *window_; }
  QQuickWindow& quick() const { return *window_->quick_window(); }

  // The first visible item named `name`, or null (no failure).
  QQuickItem* find(std::string_view name) const;
  // Every visible item named `name`, in the order of the item tree.
  QList<QQuickItem*> find_all(std::string_view name) const;
  // The first visible item named `name`; a failure naming it when there is none.
  QQuickItem* item(std::string_view name) const;
  // The first visible item named `name` inside the first visible item named
  // `within`, or null (no failure).
  QQuickItem* find_within(std::string_view within, std::string_view name) const;
  // The `text` property of every visible item named `name`.
  QStringList texts(std::string_view name) const;
  // Whether a visible item shows `text` exactly (its `text` property).
  bool shows_text(const QString& text) const;
  // The non-empty texts of every visible item, in the order of the item tree.
  QStringList shown_texts() const;

  // A left click at the item's centre, after its scroll view brought it into
  // view, on the window made active; fails when the item is missing,
  // disabled or outside the window.
  // `locate` answers the item, or null when it is not shown; `name` is what a
  // failure calls it.
  using Locator = std::function<QQuickItem*()>;
  bool click(std::string_view name);
  bool click(const Locator& locate, std::string_view name);
  // Gives the field the keyboard focus, puts the cursor at its end and types
  // `text` key by key (any character, not only Latin-1).
  bool type_into(std::string_view name, const QString& text);
  bool type_into(const Locator& locate, const QString& text, std::string_view name);
  void press_enter();
  // Makes the window the active one, as the user's click on it would: the
  // keyboard goes to the active window only.
  bool activate();

  // Runs the event loop until `done` holds; a failure naming `what` when it
  // never did within the bound.
  bool wait_until(const std::function<bool()>& done, std::string_view what,
                  std::chrono::milliseconds bound = kUserWait);
  bool wait_for_page(PageNumber page, std::chrono::milliseconds bound = kUserWait);
  // Waits for a visible item of that name, and answers it (found after the
  // last events ran).
  QQuickItem* wait_for_item(std::string_view name, std::chrono::milliseconds bound = kUserWait);
  bool wait_for_text(const QString& text, std::chrono::milliseconds bound = kUserWait);

  // Runs what is queued for the interface thread, the deletions of replaced
  // pages included, and lays the window out.
  void settle() const;

 private:
  void scroll_into_view(QQuickItem& item) const;
  void missing(std::string_view name) const;
  // The located item, enabled, in the window's view and still there once
  // it was brought into view; null after a failure.
  QQuickItem* reach(const Locator& locate, std::string_view name);

  AppWindow* window_;
};

}  // namespace reraderavi::app::testing_support
