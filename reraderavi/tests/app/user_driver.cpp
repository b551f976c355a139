/*
 * Drives the Quick window the way a user would: items are found by objectName through a
 * depth-first walk of the visible item tree, brought into view inside every enclosing Flickable,
 * then clicked at their centre or given typed keys, and the driver can wait for a page, an item or
 * a text. Lookups and actions call settle, which flushes deferred deletes, runs posted events and
 * waits for a scheduled polish, so that the geometry read afterwards is current. Failures are
 * recorded with ADD_FAILURE and returned as null or false instead of aborting, so callers must
 * check the result. Messages name the current page through window_.
 */
#include "user_driver.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QPointer>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <algorithm>
#include <string>

namespace reraderavi::app::testing_support {
namespace {

// A layout pass takes a frame; the bound only keeps a broken page from hanging.
constexpr int kPolishWait = 5000;

// The length is passed explicitly because a string_view need not end in a null character.
QString name_of(std::string_view name) { return QString::fromUtf8(name.data(), qsizetype(name.size())); }

// Depth first, in the order of the item tree: pages, loaders' items,
// repeaters' and views' delegates and the popups' overlay are all in it.
bool visit(QQuickItem* item, const std::function<bool(QQuickItem*)>& wanted) {
  // A hidden item hides its whole subtree, so nothing inside it is ever found; returning true
  // stops the walk at once.
  if (!item || !item->isVisible()) return false;
  if (wanted(item)) return true;
  for (QQuickItem* child : item->childItems())
    if (visit(child, wanted)) return true;
  return false;
}

const char* page_name(PageNumber page) { return QMetaEnum::fromType<PageNumber>().valueToKey(static_cast<int>(page)); }

}  // namespace

void UserDriver::settle() const {
  // Deleted items are flushed first, since processEvents does not run DeferredDelete events, and a
  // stale delegate would otherwise still be found.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  // The layouts run when the next frame is prepared: until then a delegate
  // just made has no width, and a click at its centre meets what is under it.
  if (QQuickTest::qIsPolishScheduled(&quick()) && !QQuickTest::qWaitForPolish(&quick(), kPolishWait))
    ADD_FAILURE() << "the window was never laid out";
  // Laying out can create and delete delegates, so the deletions are flushed once more.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QQuickItem* UserDriver::find(std::string_view name) const {
  settle();
  const QString wanted = name_of(name);
  QQuickItem* found = nullptr;
  // The walk stops at the first match in tree order, so of several items with the same name the
  // earliest one is returned.
  visit(quick().contentItem(), [&](QQuickItem* item) {
    if (item->objectName() != wanted) return false;
    found = item;
    return true;
  });
  return found;
}

QList<QQuickItem*> UserDriver::find_all(std::string_view name) const {
  settle();
  const QString wanted = name_of(name);
  QList<QQuickItem*> found;
  // The lambda always returns false, so the walk visits the whole visible tree and collects every
  // match.
  visit(quick().contentItem(), [&](QQuickItem* item) {
    if (item->objectName() == wanted) found.push_back(item);
    return false;
  });
  return found;
}

void UserDriver::missing(std::string_view name) const {
  ADD_FAILURE() << "no visible item named \"" << name << "\" on page " << page_name(window_->current_page());
}

QQuickItem* UserDriver::item(std::string_view name) const {
  QQuickItem* found = find(name);
  if (!found) missing(name);
  return found;
}

QQuickItem* UserDriver::find_within(std::string_view within, std::string_view name) const {
  QQuickItem* outer = find(within);
  if (!outer) return nullptr;
  const QString wanted = name_of(name);
  QQuickItem* found = nullptr;
  // Only the descendants of `within` are searched, never the item itself, and the first match in
  // tree order wins.
  for (QQuickItem* child : outer->childItems())
    if (visit(child, [&](QQuickItem* item) {
          if (item->objectName() != wanted) return false;
          found = item;
          return true;
        }))
      break;
  return found;
}

QStringList UserDriver::texts(std::string_view name) const {
  QStringList texts;
  // An item without a text property gives an empty string here, keeping one entry per item found.
  for (QQuickItem* item : find_all(name)) texts.push_back(item->property("text").toString());
  return texts;
}

bool UserDriver::shows_text(const QString& text) const {
  settle();
  return visit(quick().contentItem(), [&](QQuickItem* item) {
    const QVariant shown = item->property("text");
    // isValid skips items that have no text property at all.
    return shown.isValid() && shown.toString() == text;
  });
}

bool UserDriver::activate() {
  // When the window already holds focus there is no activation to wait for.
  if (QGuiApplication::focusWindow() == &quick()) return true;
  quick().requestActivate();
  if (QTest::qWaitForWindowActive(&quick())) return true;
  ADD_FAILURE() << "the window never became the active one";
  return false;
}

void UserDriver::scroll_into_view(QQuickItem& item) const {
  // Each enclosing Flickable is adjusted, innermost first, so an item in nested views ends up
  // visible in all of them.
  for (QQuickItem* view = item.parentItem(); view; view = view->parentItem()) {
    if (!view->inherits("QQuickFlickable")) continue;
    const QRectF shown = item.mapRectToItem(view, item.boundingRect());
    const auto bring = [&](const char* position, const char* origin, const char* extent, qreal start, qreal end,
                           qreal size) {
      // An item already inside the view, from 0 to size on this axis, leaves the position alone.
      if (start >= 0 && end <= size) return;
      const qreal least = view->property(origin).toReal();
      // The max keeps the range valid when the content is shorter than the view.
      const qreal most = std::max(least, least + view->property(extent).toReal() - size);
      // The item's middle is moved to the view's middle: with contentY 0, height 100, item
      // 300..340 and contentHeight 500, centred is 270, within 0..400, so contentY becomes 270.
      const qreal centred = view->property(position).toReal() + (start + end) / 2 - size / 2;
      view->setProperty(position, std::clamp(centred, least, most));
    };
    bring("contentY", "originY", "contentHeight", shown.top(), shown.bottom(), view->height());
    bring("contentX", "originX", "contentWidth", shown.left(), shown.right(), view->width());
  }
  // Settling lets the moved view create its delegates and finish its layout before the item is
  // used.
  settle();
}

QQuickItem* UserDriver::reach(const Locator& locate, std::string_view name) {
  if (!activate()) return nullptr;
  // Bringing the item into view runs events; a reload arriving then replaces
  // the delegate that holds it, and the new one is looked for.
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // A QPointer turns null if scrolling deletes the item, which the check below then detects.
    QPointer<QQuickItem> target = locate();
    if (!target) {
      missing(name);
      return nullptr;
    }
    if (!target->isEnabled()) {
      ADD_FAILURE() << "\"" << name << "\" is disabled";
      return nullptr;
    }
    scroll_into_view(*target);
    // A null target here means it was replaced during scrolling, so the loop locates it afresh.
    if (target) return target;
  }
  ADD_FAILURE() << "\"" << name << "\" was replaced each time it was brought into view";
  return nullptr;
}

bool UserDriver::click(std::string_view name) {
  // The locator runs find again on each attempt, so reach gets the current item after a
  // replacement.
  return click([this, name] { return find(name); }, name);
}

bool UserDriver::click(const Locator& locate, std::string_view name) {
  QQuickItem* target = reach(locate, name);
  if (!target) return false;
  const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
  // The centre is in scene coordinates; a point outside the window would not reach the item.
  if (!QRectF(0, 0, quick().width(), quick().height()).contains(centre)) {
    ADD_FAILURE() << "\"" << name << "\" lies outside the window, at " << centre.x() << "," << centre.y();
    return false;
  }
  QTest::mouseClick(&quick(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  settle();
  return true;
}

bool UserDriver::type_into(std::string_view name, const QString& text) {
  return type_into([this, name] { return find(name); }, text, name);
}

bool UserDriver::type_into(const Locator& locate, const QString& text, std::string_view name) {
  QQuickItem* field = reach(locate, name);
  if (!field) return false;
  // Focus is checked afterwards, as an item that refuses it would let the keys go elsewhere.
  field->forceActiveFocus(Qt::MouseFocusReason);
  if (!field->hasActiveFocus()) {
    ADD_FAILURE() << "\"" << name << "\" takes no keyboard focus";
    return false;
  }
  // Placing the cursor at the end makes the typed text follow any existing text.
  field->setProperty("cursorPosition", field->property("length"));
  // The keys go to the window's focused item; `field` is not used again.
  for (QChar character : text) {
    const char16_t code = character.unicode();
    // Only printable ASCII maps to a key code; any other character is sent as Key_unknown and
    // carried by its text alone.
    const Qt::Key key = code > 31 && code < 127 ? QTest::asciiToKey(char(code)) : Qt::Key_unknown;
    QTest::sendKeyEvent(QTest::Click, &quick(), key, QString(character), Qt::NoModifier);
  }
  settle();
  return true;
}

void UserDriver::press_enter() {
  if (!activate()) return;
  QTest::keyClick(&quick(), Qt::Key_Return);
  settle();
}

bool UserDriver::wait_until(const std::function<bool()>& done, std::string_view what, std::chrono::milliseconds bound) {
  // The bound is given to qWaitFor in milliseconds; on success the events the condition's last
  // check left are run.
  if (QTest::qWaitFor(done, int(bound.count()))) {
    settle();
    return true;
  }
  ADD_FAILURE() << "never came: " << what << " (page " << page_name(window_->current_page()) << ")";
  return false;
}

bool UserDriver::wait_for_page(PageNumber page, std::chrono::milliseconds bound) {
  return wait_until([&] { return window_->current_page() == page; }, std::string("the page ") + page_name(page), bound);
}

QQuickItem* UserDriver::wait_for_item(std::string_view name, std::chrono::milliseconds bound) {
  if (!wait_until([&] { return find(name) != nullptr; }, "an item named \"" + std::string(name) + "\"", bound))
    return nullptr;
  // The wait's last events may have replaced the one it saw.
  return item(name);
}

QStringList UserDriver::shown_texts() const {
  settle();
  QStringList texts;
  visit(quick().contentItem(), [&](QQuickItem* item) {
    const QVariant shown = item->property("text");
    // Empty texts are left out so the failure message lists only what is readable on the page.
    if (shown.isValid() && !shown.toString().isEmpty()) texts.push_back(shown.toString());
    return false;
  });
  return texts;
}

bool UserDriver::wait_for_text(const QString& text, std::chrono::milliseconds bound) {
  // Each check of shows_text settles the window before walking it.
  if (QTest::qWaitFor([&] { return shows_text(text); }, int(bound.count()))) return true;
  ADD_FAILURE() << "never came: the text \"" << text.toStdString() << "\" on page "
                << page_name(window_->current_page()) << ", which shows: \""
                << shown_texts().join(QStringLiteral("\" \"")).toStdString() << "\"";
  return false;
}

}  // namespace reraderavi::app::testing_support
