// The accessible interface of password fields (app/password_accessibility):
// a field in a password echo mode gives its mask characters only, whatever
// an assistive technology asks, and otherwise answers as the toolkit's
// interface does; a field in the normal echo mode keeps the toolkit's.

#include "app/password_accessibility.hpp"
#include "qt_print.hpp"
#include "reraderavi/app/app_window.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

namespace reraderavi::app {
namespace {

// A 27-character secret. Each of its 4-character pieces is what `contains_any_part_of` searches
// for in every text the interface gives.
const QString kSecret = QStringLiteral("Lanterne-Brume-Cobalt-1987!");

// One field of each kind the program has, plus the echo modes it does not use.
constexpr const char* kScene = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velnari.Reraderavi

Window {
    width: 520
    height: 400
    ColumnLayout {
        objectName: "column"
        anchors.fill: parent
        PasswordField { objectName: "password_field"; placeholderText: "Mot de passe" }
        CardField { objectName: "secret_card_field"; placeholderText: "Mot de passe de la clé" }
        CardField { objectName: "plain_card_field"; secret: false; placeholderText: "Adresse" }
        TextField { objectName: "echo_on_edit"; echoMode: TextInput.PasswordEchoOnEdit; Accessible.name: "Sur édition" }
        TextInput { objectName: "no_echo"; echoMode: TextInput.NoEcho; Accessible.name: "Sans écho"; width: 100; height: 20 }
        TextInput { objectName: "bare_password"; echoMode: TextInput.Password; width: 100; height: 20 }
        TextField { objectName: "plain_field"; Accessible.name: "Recherche" }
    }
}
)";

// Builds a window with `app_window_new`, which installs the accessible factory, then creates
// `kScene` in that window's engine and shows it. Each test gets a fresh window and scene.
class PasswordAccessibility : public testing::Test {
 protected:
  void SetUp() override {
    auto created = app_window_new();  // installs the factory
    ASSERT_TRUE(created);
    window = std::move(*created);
    QQmlComponent component(window->engine());
    component.setData(kScene, QUrl());
    // `component.create` gives an object with no owner, and `scene` takes it. The cast yields null
    // if the root is not a QQuickWindow, and the assert then prints the component's errors.
    scene.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(scene) << component.errorString().toStdString();
    scene->show();
    // The tests type into the scene and read geometry, so they wait until the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scene.get()));
  }

  // Uses EXPECT rather than ASSERT so it can return null from a non-void helper. Callers then
  // assert on the pointer.
  QQuickItem* field(const char* name) const {
    auto* found = scene->findChild<QQuickItem*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  void type_into(QQuickItem* input, const QString& text) const {
    input->forceActiveFocus();
    // Each character is sent as its Latin-1 key; a character outside Latin-1 would become 0. Every
    // text typed in these tests is plain ASCII.
    for (QChar character : text) QTest::keyClick(scene.get(), character.toLatin1());
  }

  // For example, `mask_of(27)` is 27 copies of the platform's password mask character, which is
  // the value expected for `kSecret`.
  static QString mask_of(int length) { return QString(length, QGuiApplication::styleHints()->passwordMaskCharacter()); }

  std::unique_ptr<AppWindow> window;
  std::unique_ptr<QQuickWindow> scene;
};

// Every text that any part of the interface gives.
QStringList every_text(QAccessibleInterface& accessible) {
  // Collects the five plain text kinds, the full text by character count and by a range well past
  // the end, and the text at, before and after every offset from 0 to count inclusive under all
  // five boundaries. It then recurses into every child interface.
  QStringList texts;
  for (auto kind :
       {QAccessible::Name, QAccessible::Value, QAccessible::Description, QAccessible::Help, QAccessible::Accelerator})
    texts << accessible.text(kind);
  if (QAccessibleTextInterface* text = accessible.textInterface()) {
    const int count = text->characterCount();
    texts << text->text(0, count) << text->text(0, 1000);
    for (auto boundary : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
                          QAccessible::LineBoundary, QAccessible::NoBoundary})
      for (int offset = 0; offset <= count; ++offset) {
        int start = 0;
        int end = 0;
        texts << text->textAtOffset(offset, boundary, &start, &end)
              << text->textBeforeOffset(offset, boundary, &start, &end)
              << text->textAfterOffset(offset, boundary, &start, &end);
      }
  }
  for (int i = 0; i < accessible.childCount(); ++i)
    if (QAccessibleInterface* child = accessible.child(i)) texts << every_text(*child);
  return texts;
}

// Slides a 4-character window over the secret: 24 windows for 27 characters. A secret shorter than
// 4 characters never matches.
bool contains_any_part_of(const QStringList& texts, const QString& secret) {
  for (const QString& text : texts)
    for (int i = 0; i + 4 <= secret.size(); ++i)
      if (text.contains(secret.mid(i, 4))) return true;
  return false;
}

// Each password mode reports the mask, or nothing for NoEcho. It still reports the real cursor
// position and the password-edit state, and word lookups give an empty text with positions -1, so
// no word boundary reveals where the secret breaks.
TEST_F(PasswordAccessibility, PasswordModesGiveTheMaskOrNothing) {
  struct Case {
    const char* name;
    QString value;  // what the field's value is after typing the secret
  };
  const Case cases[] = {
      {"password_field", mask_of(kSecret.size())},
      {"secret_card_field", mask_of(kSecret.size())},
      {"bare_password", mask_of(kSecret.size())},
      {"echo_on_edit", mask_of(kSecret.size())},
      {"no_echo", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QQuickItem* input = field(c.name);
    ASSERT_NE(input, nullptr);
    type_into(input, kSecret);
    // Confirms that the field really holds the secret, so the masking checks below are not passing
    // on an empty field.
    ASSERT_EQ(input->property("text").toString(), kSecret);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(input);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_TRUE(accessible->state().passwordEdit);
    EXPECT_TRUE(accessible->state().focused);
    EXPECT_EQ(accessible->text(QAccessible::Value), c.value);
    QAccessibleTextInterface* text = accessible->textInterface();
    ASSERT_NE(text, nullptr);
    // For NoEcho the count is 0, while the cursor position checked next is still 27.
    EXPECT_EQ(text->characterCount(), c.value.size());
    EXPECT_EQ(text->text(0, text->characterCount()), c.value);
    EXPECT_EQ(text->cursorPosition(), kSecret.size());
    int start = 0;
    int end = 0;
    EXPECT_EQ(text->textAtOffset(0, QAccessible::WordBoundary, &start, &end), QString());
    EXPECT_EQ(start, -1);
    EXPECT_EQ(end, -1);
    EXPECT_FALSE(contains_any_part_of(every_text(*accessible), kSecret));
  }
}

// The toolkit gives no name to a field with the password-edit state; the
// field's placeholder (the program's own text) names it then.
TEST_F(PasswordAccessibility, NamesComeFromTheAccessibleNameOrThePlaceholder) {
  EXPECT_EQ(QAccessible::queryAccessibleInterface(field("password_field"))->text(QAccessible::Name),
            QStringLiteral("Mot de passe"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(field("secret_card_field"))->text(QAccessible::Name),
            QStringLiteral("Mot de passe de la clé"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(field("plain_field"))->text(QAccessible::Name),
            QStringLiteral("Recherche"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(field("bare_password"))->text(QAccessible::Name), QString());
}

// In "exemple.fr mot", offset 12 falls inside "mot". That word runs from 11 to 14, which shows a
// normal field keeps real word boundaries.
TEST_F(PasswordAccessibility, NormalFieldsGiveTheirText) {
  {
    QQuickItem* input = field("plain_field");
    type_into(input, QStringLiteral("exemple.fr mot"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(input);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("exemple.fr mot"));
    EXPECT_FALSE(accessible->state().passwordEdit);
    QAccessibleTextInterface* text = accessible->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(0, text->characterCount()), QStringLiteral("exemple.fr mot"));
    int start = 0;
    int end = 0;
    EXPECT_EQ(text->textAtOffset(12, QAccessible::WordBoundary, &start, &end), QStringLiteral("mot"));
    EXPECT_EQ(start, 11);
    EXPECT_EQ(end, 14);
  }
  // Outside the accessibility tree (no Accessible attached object, while
  // accessibility is off), as the toolkit leaves it: no interface.
  QQuickItem* outside = field("plain_card_field");
  // The factory returns null here, and the toolkit returns no interface either.
  EXPECT_EQ(password_accessible_factory(QString(), outside), nullptr);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(outside), nullptr);
}

// The interface follows the echo mode of the moment, both ways.
TEST_F(PasswordAccessibility, AChangedEchoModeIsFollowed) {
  QQuickItem* input = field("secret_card_field");
  type_into(input, kSecret);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(input);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Value), mask_of(kSecret.size()));
  // `secret` is the CardField property that switches its echo mode.
  input->setProperty("secret", false);
  EXPECT_EQ(accessible->text(QAccessible::Value), kSecret);
  EXPECT_FALSE(accessible->state().passwordEdit);
  input->setProperty("secret", true);
  EXPECT_EQ(accessible->text(QAccessible::Value), mask_of(kSecret.size()));
  EXPECT_TRUE(accessible->state().passwordEdit);

  QQuickItem* plain = field("plain_field");
  type_into(plain, kSecret);
  QAccessibleInterface* plain_accessible = QAccessible::queryAccessibleInterface(plain);
  ASSERT_NE(plain_accessible, nullptr);
  EXPECT_EQ(plain_accessible->text(QAccessible::Value), kSecret);
  plain->setProperty("echoMode", 2);  // TextInput.Password
  EXPECT_EQ(plain_accessible->text(QAccessible::Value), mask_of(kSecret.size()));
  EXPECT_FALSE(contains_any_part_of(every_text(*plain_accessible), kSecret));
}

// The factory answers null for a null object, a plain QObject and a non-text item.
TEST_F(PasswordAccessibility, TheFactoryAnswersForPasswordTextInputsOnly) {
  EXPECT_EQ(password_accessible_factory(QStringLiteral("QObject"), nullptr), nullptr);
  QObject plain;
  EXPECT_EQ(password_accessible_factory(QStringLiteral("QObject"), &plain), nullptr);
  EXPECT_EQ(password_accessible_factory(QStringLiteral("QQuickItem"), field("column")), nullptr);
  // A text input outside the accessibility tree is left to the toolkit, unless it masks its text.
  QQmlComponent component(window->engine());
  // These inputs are created outside any window, so they are not in the accessibility tree.
  component.setData("import QtQuick\nItem { TextInput { objectName: \"plain\" }\n"
                    "TextInput { objectName: \"masked\"; echoMode: TextInput.Password } }\n",
                    QUrl());
  std::unique_ptr<QObject> made(component.create());
  ASSERT_TRUE(made);
  // Outside the tree, a plain input gets no interface from the factory, while a masked one does.
  EXPECT_EQ(password_accessible_factory(QString(), made->findChild<QObject*>(QStringLiteral("plain"))), nullptr);
  QAccessibleInterface* masked =
      password_accessible_factory(QString(), made->findChild<QObject*>(QStringLiteral("masked")));
  ASSERT_NE(masked, nullptr);
  EXPECT_TRUE(masked->state().passwordEdit);
  QAccessible::registerAccessibleInterface(masked);  // the cache deletes it with its item
}

TEST_F(PasswordAccessibility, TheFieldIsInTheWindowTree) {
  QQuickItem* input = field("password_field");
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(input);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->window(), scene.get());
  EXPECT_FALSE(accessible->state().invisible);
  EXPECT_TRUE(accessible->rect().isValid());
  EXPECT_EQ(accessible->rect().size(), QSize(static_cast<int>(input->width()), static_cast<int>(input->height())));

  // Up: the chain of parents reaches the window's interface.
  QAccessibleInterface* window_accessible = QAccessible::queryAccessibleInterface(scene.get());
  ASSERT_NE(window_accessible, nullptr);
  QAccessibleInterface* up = accessible;
  int steps = 0;
  while (up && up != window_accessible && steps++ < 20) up = up->parent();
  EXPECT_EQ(up, window_accessible);

  // Down: the field is a child of its parent, at the index that parent gives.
  QAccessibleInterface* parent = accessible->parent();
  ASSERT_NE(parent, nullptr);
  const int index = parent->indexOfChild(accessible);
  ASSERT_GE(index, 0);
  EXPECT_EQ(parent->child(index), accessible);

  // And at its place on the screen.
  const QPoint centre = accessible->rect().center();
  QAccessibleInterface* at = window_accessible;
  // Descends with `childAt` from the window to the deepest interface under the field's centre.
  // That must be the field itself. `steps` carries on from the upward walk, so together the two
  // walks are bounded at 40.
  for (QAccessibleInterface* deeper = at->childAt(centre.x(), centre.y()); deeper && steps++ < 40;
       deeper = deeper->childAt(centre.x(), centre.y()))
    at = deeper;
  EXPECT_EQ(at, accessible);
}

TEST_F(PasswordAccessibility, FocusActionSelectionAndTyping) {
  QQuickItem* input = field("password_field");
  // Focus is moved away first, so `focused` starts false and the focus action is what sets it.
  field("plain_field")->forceActiveFocus();
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(input);
  ASSERT_NE(accessible, nullptr);
  EXPECT_TRUE(accessible->state().focusable);
  EXPECT_FALSE(accessible->state().focused);
  QAccessibleActionInterface* actions = accessible->actionInterface();
  ASSERT_NE(actions, nullptr);
  EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::setFocusAction()));
  actions->doAction(QAccessibleActionInterface::setFocusAction());
  EXPECT_TRUE(input->hasActiveFocus());
  EXPECT_TRUE(accessible->state().focused);

  // An assistive technology may type into the field; it reads back the mask.
  accessible->setText(QAccessible::Value, kSecret);
  // `setText` stores the real text in the field, while reading it back through the interface still
  // gives the mask.
  EXPECT_EQ(input->property("text").toString(), kSecret);
  EXPECT_EQ(accessible->text(QAccessible::Value), mask_of(kSecret.size()));

  QAccessibleTextInterface* text = accessible->textInterface();
  ASSERT_NE(text, nullptr);
  // A selection from 2 to 6 is reported with those same offsets. Only positions are exposed, never
  // characters.
  QMetaObject::invokeMethod(input, "select", Q_ARG(int, 2), Q_ARG(int, 6));
  EXPECT_EQ(text->selectionCount(), 1);
  int start = 0;
  int end = 0;
  text->selection(0, &start, &end);
  EXPECT_EQ(start, 2);
  EXPECT_EQ(end, 6);
  text->setCursorPosition(3);
  EXPECT_EQ(text->cursorPosition(), 3);
  EXPECT_TRUE(text->characterRect(3).isValid());

  // Disabling the item makes the field disabled and no longer focusable.
  input->setEnabled(false);
  EXPECT_TRUE(accessible->state().disabled);
  EXPECT_FALSE(accessible->state().focusable);
}

}  // namespace
}  // namespace reraderavi::app
