// The real window as app_window_new builds it from Main.qml: size, title, icon,
// the start screen created before the window is shown, the page switch, and
// two windows in one process each with its own engine and theme.

#include "reraderavi/app/app_window.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

Q_IMPORT_QML_PLUGIN(Velnari_ReraderaviPlugin)

namespace {

using reraderavi::app::app_window_new;
using reraderavi::app::AppWindow;
using reraderavi::app::PageNumber;

std::unique_ptr<AppWindow> new_window() {
  auto window = app_window_new();
  if (!window) {
    ADD_FAILURE() << window.error().toStdString();
    return nullptr;
  }
  return std::move(*window);
}

QQuickItem* page_named(AppWindow& window, const char* name) {
  return window.quick_window()->findChild<QQuickItem*>(QString::fromLatin1(name));
}

void flush_deferred_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST(QuickWindow, OpensHiddenAt520By700WithTitleIconAndStartScreen) {
  auto window = new_window();
  ASSERT_TRUE(window);
  QQuickWindow* quick = window->quick_window();
  ASSERT_NE(quick, nullptr);
  EXPECT_FALSE(quick->isVisible());
  EXPECT_EQ(quick->width(), 520);
  EXPECT_EQ(quick->height(), 700);
  EXPECT_EQ(quick->minimumSize(), QSize(360, 400));
  EXPECT_EQ(quick->title().toStdString(), "velnari-messagerie");
  EXPECT_FALSE(quick->icon().isNull());
  EXPECT_EQ(quick->color().name().toStdString(), "#f4f6fa");

  QQuickItem* brand = page_named(*window, "BrandBlock");
  ASSERT_NE(brand, nullptr);
  auto* timer = brand->findChild<QObject*>(QStringLiteral("brand_timer"));
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->property("running").toBool());

  window->set_window_title(QStringLiteral("velnari-messagerie — /x"));
  EXPECT_EQ(quick->title().toStdString(), "velnari-messagerie — /x");
}

// The bar does not scroll: at the window's least size the fullest bar, the
// thread page's with its back and synchronise items, keeps every item whole.
TEST(QuickWindow, AtItsLeastSizeEveryItemOfTheBarIsInTheWindow) {
  auto window = new_window();
  ASSERT_TRUE(window);
  QQuickWindow* quick = window->quick_window();
  quick->resize(quick->minimumSize());
  window->set_current_page(PageNumber::ThreadPage);
  quick->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(quick));
  flush_deferred_deletes();
  if (QQuickTest::qIsPolishScheduled(quick)) {
    ASSERT_TRUE(QQuickTest::qWaitForPolish(quick));
  }
  ASSERT_EQ(quick->width(), 360);
  for (const char* name :
       {"nav_back", "nav_sync", "nav_servers", "nav_theme", "nav_settings", "nav_information", "nav_lock"}) {
    SCOPED_TRACE(name);
    QQuickItem* item = page_named(*window, name);
    ASSERT_NE(item, nullptr);
    const QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    EXPECT_GE(shown.width(), 36);
    EXPECT_GE(shown.left(), 0);
    EXPECT_LE(shown.right(), quick->width());
  }
}

TEST(QuickWindow, PageSwitchReplacesThePageAfterTheSettingCallReturns) {
  auto window = new_window();
  ASSERT_TRUE(window);
  QPointer<QQuickItem> brand = page_named(*window, "BrandBlock");
  ASSERT_TRUE(brand);

  window->set_current_page(PageNumber::HomePage);
  // The old page goes at the next pass of the event loop, not inside the setter.
  EXPECT_TRUE(brand);
  flush_deferred_deletes();
  EXPECT_FALSE(brand);
  QQuickItem* home = page_named(*window, "HomePage");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->width(), 520);
  EXPECT_EQ(home->height(), 700);

  window->quick_window()->show();
  window->quick_window()->resize(300, 400);
  QCoreApplication::processEvents();
  EXPECT_EQ(home->width(), 300);
  EXPECT_EQ(home->height(), 400);
}

TEST(QuickWindow, TwoWindowsKeepTheirOwnThemeAndPage) {
  auto first = new_window();
  auto second = new_window();
  ASSERT_TRUE(first && second);

  first->apply_theme(1);
  first->set_current_page(PageNumber::ThemePage);
  flush_deferred_deletes();

  EXPECT_EQ(first->quick_window()->color().name().toStdString(), "#111827");
  EXPECT_EQ(second->quick_window()->color().name().toStdString(), "#f4f6fa");
  EXPECT_NE(page_named(*first, "ThemePage"), nullptr);
  EXPECT_EQ(page_named(*second, "ThemePage"), nullptr);
  EXPECT_NE(page_named(*second, "BrandBlock"), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Fusion"));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
