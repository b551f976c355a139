#include "app/password_accessibility.hpp"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleObject>
#include <QGuiApplication>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QStyleHints>
#include <QVariant>

#include <algorithm>

namespace reraderavi::app {
namespace {

// QQuickTextInput::EchoMode, whose header is private.
constexpr int kEchoNormal = 0;
constexpr int kEchoNone = 1;

int echo_mode(const QObject& input) { return input.property("echoMode").toInt(); }

// The item's Accessible attached object (a child of the item, made by the
// first `Accessible.` binding or when accessibility becomes active), if any.
QObject* accessible_attached(const QObject& item) {
  for (QObject* child : item.children())
    if (child->inherits("QQuickAccessibleAttached")) return child;
  return nullptr;
}

// A text input that is in the accessibility tree (it has the attached object,
// without which the toolkit's factory makes no interface either) or that masks
// its text now. The echo mode of this moment decides nothing more: the
// interface can be asked for while the field is being made (a PasswordField's
// was, on Qt 6.4), before its echoMode binding has its value.
bool is_answered_text_input(const QObject* object) {
  return object && object->isQuickItemType() && object->inherits("QQuickTextInput") &&
         (accessible_attached(*object) || echo_mode(*object) != kEchoNormal);
}

// As the toolkit places an item on the screen: empty while the item is not
// shown; an item without a size takes its implicit size, then its parent's.
QRect item_screen_rect(const QQuickItem& item) {
  QQuickWindow* window = item.window();
  if (!window || !item.isVisible() || qFuzzyIsNull(item.opacity())) return {};
  QSize size(static_cast<int>(item.width()), static_cast<int>(item.height()));
  if (size.isEmpty()) {
    size = QSize(static_cast<int>(item.implicitWidth()), static_cast<int>(item.implicitHeight()));
    if (size.isEmpty() && item.parentItem())
      size = QSize(static_cast<int>(item.parentItem()->width()), static_cast<int>(item.parentItem()->height()));
  }
  return {window->mapToGlobal(item.mapToScene(QPointF(0, 0)).toPoint()), size};
}

// The accessible items under `item`: its children that have an interface,
// and the accessible descendants of those that have none.
void accessible_children(const QQuickItem& item, QList<QQuickItem*>& found) {
  for (QQuickItem* child : item.childItems()) {
    if (QAccessible::queryAccessibleInterface(child))
      found.append(child);
    else
      accessible_children(*child, found);
  }
}

class TextInputAccessible final : public QAccessibleObject,
                                  public QAccessibleTextInterface,
                                  public QAccessibleActionInterface {
 public:
  explicit TextInputAccessible(QQuickItem* item) : QAccessibleObject(item) {}

  // QAccessibleInterface
  QWindow* window() const override { return item()->window(); }

  QAccessibleInterface* parent() const override {
    QQuickWindow* window = item()->window();
    QQuickItem* content = window ? window->contentItem() : nullptr;
    for (QQuickItem* up = item()->parentItem(); up; up = up->parentItem()) {
      if (up == content) return QAccessible::queryAccessibleInterface(window);
      if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(up)) return accessible;
    }
    return nullptr;
  }

  int childCount() const override { return static_cast<int>(children().size()); }

  QAccessibleInterface* child(int index) const override {
    const QList<QQuickItem*> items = children();
    if (index < 0 || index >= items.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(items.at(index));
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    return static_cast<int>(children().indexOf(qobject_cast<QQuickItem*>(child->object())));
  }

  QAccessibleInterface* childAt(int x, int y) const override {
    if (item()->clip() && !rect().contains(x, y)) return nullptr;
    const QList<QQuickItem*> items = children();
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(*it);
      if (!accessible) continue;
      if (QAccessibleInterface* deeper = accessible->childAt(x, y)) return deeper;
      if (!accessible->state().invisible && accessible->rect().contains(x, y)) return accessible;
    }
    return nullptr;
  }

  QString text(QAccessible::Text kind) const override {
    switch (kind) {
      case QAccessible::Name: {
        // The attached object gives no name while the password-edit state is
        // set (a name may have been bound to the text); the placeholder is the
        // program's own text.
        const QString name = attached_text("name");
        return name.isEmpty() && masked() ? item()->property("placeholderText").toString() : name;
      }
      case QAccessible::Description: return attached_text("description");
      case QAccessible::Value: return shown_text();
      default: return {};
    }
  }

  // An assistive technology may still type into the field.
  void setText(QAccessible::Text kind, const QString& text) override {
    if (kind == QAccessible::Value) item()->setProperty("text", text);
  }

  QRect rect() const override { return item_screen_rect(*item()); }

  QAccessible::Role role() const override { return QAccessible::EditableText; }

  QAccessible::State state() const override {
    QAccessible::State state;
    if (const QObject* attached = accessible_attached(*item())) {
      const auto flag = [attached](const char* name) { return attached->property(name).toBool(); };
      state.checkable = flag("checkable");
      state.checked = flag("checked");
      state.editable = flag("editable");
      state.focusable = flag("focusable");
      state.focused = flag("focused");
      state.multiLine = flag("multiLine");
      state.readOnly = flag("readOnly");
      state.selected = flag("selected");
      state.selectable = flag("selectable");
      state.pressed = flag("pressed");
      state.checkStateMixed = flag("checkStateMixed");
      state.defaultButton = flag("defaultButton");
      state.selectableText = flag("selectableText");
      state.searchEdit = flag("searchEdit");
    }
    QQuickWindow* window = item()->window();
    const QRect on_screen = rect();
    const QRect view = window ? QRect(window->mapToGlobal(QPoint(0, 0)), window->size()) : QRect();
    if (view.isNull() || on_screen.isNull() || !window->isVisible() || !item()->isVisible() ||
        qFuzzyIsNull(item()->opacity()))
      state.invisible = true;
    if (!view.intersects(on_screen)) state.offscreen = true;
    state.focusable = true;
    if (item()->hasActiveFocus()) state.focused = true;
    if (item()->property("readOnly").toBool()) state.readOnly = true;
    state.passwordEdit = masked();
    if (!item()->isEnabled()) {
      state.focusable = false;
      state.disabled = true;
    }
    return state;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return QAccessibleObject::interface_cast(type);
  }

  // QAccessibleTextInterface: offsets are the field's, texts the mask's.
  void selection(int index, int* start, int* end) const override {
    *start = index == 0 ? item()->property("selectionStart").toInt() : 0;
    *end = index == 0 ? item()->property("selectionEnd").toInt() : 0;
  }
  int selectionCount() const override {
    return item()->property("selectionStart").toInt() != item()->property("selectionEnd").toInt() ? 1 : 0;
  }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}

  int cursorPosition() const override { return item()->property("cursorPosition").toInt(); }
  void setCursorPosition(int position) override { item()->setProperty("cursorPosition", position); }

  QString text(int start, int end) const override {
    const QString shown = shown_text();
    start = std::clamp(start, 0, static_cast<int>(shown.size()));
    end = std::clamp(end, start, static_cast<int>(shown.size()));
    return shown.mid(start, end - start);
  }

  // Words and lines of a password are not told, as for a masked line edit of
  // the widgets; an unmasked field answers as any text.
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override {
    if (masked()) return nothing(start, end);
    return QAccessibleTextInterface::textBeforeOffset(offset, boundary, start, end);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override {
    if (masked()) return nothing(start, end);
    return QAccessibleTextInterface::textAfterOffset(offset, boundary, start, end);
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override {
    if (masked()) return nothing(start, end);
    return QAccessibleTextInterface::textAtOffset(offset, boundary, start, end);
  }

  int characterCount() const override { return static_cast<int>(shown_text().size()); }

  QRect characterRect(int offset) const override {
    QQuickWindow* window = item()->window();
    if (!window) return {};
    QRectF local;
    if (!QMetaObject::invokeMethod(item(), "positionToRectangle", Q_RETURN_ARG(QRectF, local), Q_ARG(int, offset)))
      return {};
    const QRectF scene = item()->mapRectToScene(local);
    return {window->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize()};
  }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override {
    *start = offset;
    *end = offset;
    return {};
  }

  // QAccessibleActionInterface
  QStringList actionNames() const override {
    if (!state().focusable) return {};
    return {QAccessibleActionInterface::setFocusAction()};
  }
  void doAction(const QString& action) override {
    if (action == QAccessibleActionInterface::setFocusAction()) item()->forceActiveFocus();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }

  QList<QQuickItem*> children() const {
    QList<QQuickItem*> found;
    accessible_children(*item(), found);
    return found;
  }

  bool masked() const { return echo_mode(*item()) != kEchoNormal; }

  // What the field shows: one mask character for each character of its text
  // (read by its length, the text itself is never copied), nothing without
  // echo; an unmasked field's text as it is.
  QString shown_text() const {
    const int mode = echo_mode(*item());
    if (mode == kEchoNormal) return item()->property("text").toString();
    if (mode == kEchoNone) return {};
    const QString character = item()->property("passwordCharacter").toString();
    const QChar mask = character.isEmpty() ? QGuiApplication::styleHints()->passwordMaskCharacter() : character.front();
    return QString(item()->property("length").toInt(), mask);
  }

  QString attached_text(const char* name) const {
    const QObject* attached = accessible_attached(*item());
    return attached ? attached->property(name).toString() : QString();
  }

  static QString nothing(int* start, int* end) {
    *start = -1;
    *end = -1;
    return {};
  }
};

}  // namespace

QAccessibleInterface* password_accessible_factory(const QString&, QObject* object) {
  if (!is_answered_text_input(object)) return nullptr;
  return new TextInputAccessible(static_cast<QQuickItem*>(object));
}

void install_password_accessibility() {
  // The last factory installed is the first asked: taken out and put back, it
  // comes after any that the toolkit's modules installed in the meantime.
  QAccessible::removeFactory(&password_accessible_factory);
  QAccessible::installFactory(&password_accessible_factory);
}

}  // namespace reraderavi::app
