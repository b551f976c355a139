// The driver acts on items that a reload can replace at any pass of the event
// loop: a list model replaced whole makes new delegates and deletes the old
// ones. An action must then act on the new item, never on the deleted one.

#include "user_driver.hpp"

#include "reraderavi/app/list_rows.hpp"

#include <gtest/gtest.h>

#include <QMetaObject>
#include <QPointer>
#include <QTest>

#include <memory>

namespace reraderavi::app {
namespace {

using testing_support::UserDriver;

TEST(UserDriver, AButtonReplacedWhileBroughtIntoViewIsFoundAgainAndClicked) {
  auto created = app_window_new();
  ASSERT_TRUE(created) << created.error().toStdString();
  std::unique_ptr<AppWindow> window = std::move(*created);
  window->quick_window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->quick_window()));
  QStringList refused;
  window->on_reject_contact([&](AppWindow&, const QString& key) { refused.push_back(key); });
  const QList<PendingContactItem> rows{
      {.preview = QStringLiteral("Bonjour"), .key = QStringLiteral("alice"), .sender_name = QStringLiteral("Alice")}};
  window->set_current_page(PageNumber::ConversationsPage);
  window->set_pending_contacts_model(rows);
  UserDriver ui(*window);
  ASSERT_TRUE(ui.wait_for_item("reject_contact_button"));

  // The reload comes in once the button was found, while the driver brings
  // it into view, as a worker's result does.
  QPointer<QQuickItem> first;
  bool reloaded = false;
  const auto locate = [&]() -> QQuickItem* {
    QQuickItem* button = ui.find("reject_contact_button");
    if (!reloaded && button) {
      reloaded = true;
      first = button;
      QMetaObject::invokeMethod(
          window.get(), [&] { window->set_pending_contacts_model(rows); }, Qt::QueuedConnection);
    }
    return button;
  };
  ASSERT_TRUE(ui.click(locate, "reject_contact_button"));
  ASSERT_TRUE(reloaded);
  EXPECT_TRUE(first.isNull()) << "the reload kept the first delegate";
  EXPECT_EQ(refused, QStringList{QStringLiteral("alice")});
}

}  // namespace
}  // namespace reraderavi::app
