// The two password pages in the real window with the real controller: a new
// user types the application password on the first-run page, sees the meter,
// reaches the home page; a second start on the same data folder leads to the
// unlock page, where the password opens the application. On the way, what
// the user typed never shows in the accessibility tree of a field.

#include "app/controller.hpp"
#include "controller_test_support.hpp"
#include "reraderavi/store/keys/app_lock.hpp"
#include "user_driver.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

namespace reraderavi::app {
namespace {

using testing_support::table_environment;
using testing_support::UserDriver;
using testing_support::wait_until;
using velnari_test_support::TempDir;

const QString kPassword = QStringLiteral("Lanterne-Brume-Cobalt-1987!");

class PasswordPagesWindow : public testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1); }

  // A window and its controller on the test's data folder, shown.
  struct Started {
    std::unique_ptr<AppWindow> window;
    Controller controller;
  };
  Started start() {
    auto created = app_window_new();
    EXPECT_TRUE(created);
    auto window = std::move(*created);
    auto controller =
        start_controller(*window, table_environment({{"VELNARI_RERADERAVI_DATA_DIR", data.path().string()}}));
    EXPECT_TRUE(controller);
    window->quick_window()->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window->quick_window()));
    return {std::move(window), std::move(*controller)};
  }

  // Every text the field's accessible interface and its children give.
  static void expect_not_exposed(QQuickItem* field, const QString& secret) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().passwordEdit);
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
      for (auto role : {QAccessible::Name, QAccessible::Value, QAccessible::Description, QAccessible::Help}) {
        EXPECT_FALSE(node->text(role).contains(secret)) << node->text(role).toStdString();
      }
      if (QAccessibleTextInterface* text = node->textInterface()) {
        EXPECT_FALSE(text->text(0, text->characterCount()).contains(secret));
      }
      for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* child = node->child(i)) walk(child);
    };
    walk(accessible);
  }

  TempDir data;
  TempDir config;
};

TEST_F(PasswordPagesWindow, FirstRunThenASecondStartUnlocks) {
  {
    auto [window, controller] = start();
    UserDriver user(*window);
    window->choose_start_page();
    ASSERT_EQ(window->current_page(), PageNumber::FirstRunPage);

    ASSERT_TRUE(user.type_into("first_run_password", kPassword));
    expect_not_exposed(user.item("first_run_password"), kPassword);
    EXPECT_EQ(window->first_run_password_input(), kPassword);
    EXPECT_GE(window->first_run_password_score(), 3);
    EXPECT_TRUE(user.item("first_run_meter"));
    ASSERT_TRUE(user.type_into("first_run_confirm", kPassword));
    expect_not_exposed(user.item("first_run_confirm"), kPassword);

    QTest::keyClick(window->quick_window(), Qt::Key_Return);
    // Enter again while it runs: one attempt only.
    QTest::keyClick(window->quick_window(), Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return window->current_page() == PageNumber::HomePage; }));
    EXPECT_EQ(window->app_password_creation_status(), QString());
    EXPECT_EQ(window->first_run_password_input(), QString());
    EXPECT_EQ(window->first_run_password_score(), -1);
    EXPECT_TRUE(app_lock_exists(data.path()));
    ASSERT_TRUE(wait_until([&] { return !window->app_password_creation_busy(); }));
  }

  auto [window, controller] = start();
  UserDriver user(*window);
  window->choose_start_page();
  ASSERT_EQ(window->current_page(), PageNumber::UnlockPage);
  ASSERT_TRUE(user.type_into("unlock_password", QStringLiteral("pas le bon mot de passe")));
  expect_not_exposed(user.item("unlock_password"), QStringLiteral("pas le bon mot de passe"));
  QTest::keyClick(window->quick_window(), Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return !window->unlock_busy(); }));
  EXPECT_EQ(window->unlock_status().toStdString(), "mot de passe incorrect");
  EXPECT_TRUE(user.item("unlock_status"));
  EXPECT_EQ(window->current_page(), PageNumber::UnlockPage);

  QQuickItem* field = user.item("unlock_password");
  ASSERT_NE(field, nullptr);
  field->setProperty("text", QString());
  ASSERT_TRUE(user.type_into("unlock_password", kPassword));
  expect_not_exposed(user.item("unlock_password"), kPassword);
  ASSERT_TRUE(user.click("unlock_button"));
  ASSERT_TRUE(wait_until([&] { return window->current_page() == PageNumber::HomePage; }));
  EXPECT_EQ(window->unlock_password_input(), QString());
}

}  // namespace
}  // namespace reraderavi::app
