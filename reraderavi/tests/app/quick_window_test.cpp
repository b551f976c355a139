// The real window as app_window_new builds it from Main.qml: size, title, icon,
// the start screen created before the window is shown, the page switch, the
// navigation bar of every page at the window's least width, the held senders'
// long names inside their card, and two windows in one process each with its
// own engine and theme.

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

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

Q_IMPORT_QML_PLUGIN(Velnari_ReraderaviPlugin)

namespace {

using reraderavi::app::app_window_new;
using reraderavi::app::AppWindow;
using reraderavi::app::PageNumber;
using reraderavi::app::PendingContactItem;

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

// Names and labels longer than the bar can show at 360 px, each as written.
const QString kLatinName = QStringLiteral("Marie-Françoise DE LA ROCHEFOUCAULD-MONTBAZON");
const QString kMalayalamName = QStringLiteral("ശ്രീലക്ഷ്മി ഉണ്ണികൃഷ്ണൻ കാര്\u200Dത്തികേയൻ");
const QString kPersianName = QStringLiteral("مهرداد\u200Cزاده فرهمند اصفهانی نژاد");
const QString kLongLabel = QStringLiteral("Serveur de la coopérative du Val de Loire");
// Below this the bar's other cells give way before the title is cut further.
constexpr qreal kTitleShare = 120;

struct BarCase {
  const char* what;
  PageNumber page;
  QString thread_title;
  QString server_label;
  QString title;  // as the bar shows it
  bool cut;       // a name or label that no bar at 360 px can show whole
};

std::vector<BarCase> bar_cases() {
  const QString label = QStringLiteral("Bureau");
  return {
      {"thread, Latin name", PageNumber::ThreadPage, kLatinName, label, kLatinName, true},
      {"thread, Malayalam name", PageNumber::ThreadPage, kMalayalamName, label, kMalayalamName, true},
      {"thread, Persian name", PageNumber::ThreadPage, kPersianName, label, kPersianName, true},
      {"conversations", PageNumber::ConversationsPage, {}, kLongLabel, kLongLabel, true},
      {"server", PageNumber::ServerDetailPage, {}, kLongLabel, kLongLabel, true},
      {"directory", PageNumber::DirectoryPage, {}, kLongLabel, QStringLiteral("Répertoire — ") + kLongLabel, true},
      {"home", PageNumber::HomePage, {}, label, QStringLiteral("Accueil"), false},
      {"servers", PageNumber::ServersPage, {}, label, QStringLiteral("Serveurs"), false},
      {"key", PageNumber::KeyPage, {}, label, QStringLiteral("Clé de chiffrement"), false},
      {"settings", PageNumber::SettingsPage, {}, label, QStringLiteral("Réglages"), false},
      {"theme", PageNumber::ThemePage, {}, label, QStringLiteral("Thème"), false},
      {"information", PageNumber::InformationPage, {}, label, QStringLiteral("Informations"), false},
  };
}

bool has_back(const BarCase& c) { return c.page != PageNumber::HomePage; }
bool has_sync(const BarCase& c) { return c.page == PageNumber::ThreadPage; }

constexpr const char* kBarItems[] = {"nav_back",  "nav_logo",     "nav_sync",        "nav_servers",
                                     "nav_theme", "nav_settings", "nav_information", "nav_lock"};

// The window shown at `width` on the case's page with its title, laid out.
void show_bar_case(AppWindow& window, int width, const BarCase& c) {
  QQuickWindow* quick = window.quick_window();
  window.set_current_thread_title(c.thread_title);
  window.set_current_server_label(c.server_label);
  window.set_current_page(c.page);
  if (!quick->isVisible()) {
    quick->resize(width, 700);
    quick->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(quick));
  }
  flush_deferred_deletes();
  if (QQuickTest::qIsPolishScheduled(quick)) {
    ASSERT_TRUE(QQuickTest::qWaitForPolish(quick));
  }
  ASSERT_EQ(quick->width(), width);
}

QRectF in_scene(const QQuickItem& item) { return item.mapRectToScene(QRectF(0, 0, item.width(), item.height())); }

// At the least width the title keeps room for the start of a name, cut at its
// end, while "Retour", "Synchroniser" and "Verrouiller" stay, and whatever the
// bar still shows lies whole in the window, beside the title.
TEST(QuickWindow, AtItsLeastWidthEveryBarShowsItsTitle) {
  auto window = new_window();
  ASSERT_TRUE(window);
  const int width = window->quick_window()->minimumWidth();
  for (const BarCase& c : bar_cases()) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(show_bar_case(*window, width, c));
    QQuickItem* title = page_named(*window, "nav_title");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->property("text").toString(), c.title);
    const qreal whole = title->implicitWidth();
    EXPECT_GE(title->width(), std::min(whole, kTitleShare)) << whole;
    if (c.cut) {
      EXPECT_TRUE(title->property("truncated").toBool()) << whole << " in " << title->width();
    }
    const QRectF title_box = in_scene(*title);
    EXPECT_GE(title_box.left(), 0);
    EXPECT_LE(title_box.right(), width);

    std::vector<const char*> kept{"nav_lock"};
    if (has_back(c)) kept.push_back("nav_back");
    if (has_sync(c)) kept.push_back("nav_sync");
    for (const char* name : kept) {
      QQuickItem* item = page_named(*window, name);
      ASSERT_NE(item, nullptr) << name;
      EXPECT_TRUE(item->isVisible()) << name;
    }
    for (const char* name : kBarItems) {
      QQuickItem* item = page_named(*window, name);
      if (!item || !item->isVisible()) continue;
      const QRectF shown = in_scene(*item);
      EXPECT_GE(shown.width(), std::string_view(name) == "nav_logo" ? 28 : 36) << name;
      EXPECT_GE(shown.left(), 0) << name;
      EXPECT_LE(shown.right(), width) << name;
      EXPECT_FALSE(shown.intersects(title_box)) << name;
    }
  }
}

// At the window's default width nothing gives way, however long the title.
TEST(QuickWindow, AtTheDefaultWidthTheBarShowsEveryItem) {
  auto window = new_window();
  ASSERT_TRUE(window);
  const int width = window->quick_window()->width();
  ASSERT_EQ(width, 520);
  for (const BarCase& c : bar_cases()) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(show_bar_case(*window, width, c));
    for (const char* name : kBarItems) {
      const std::string_view item_name(name);
      if ((item_name == "nav_back" && !has_back(c)) || (item_name == "nav_sync" && !has_sync(c))) continue;
      QQuickItem* item = page_named(*window, name);
      ASSERT_NE(item, nullptr) << name;
      EXPECT_TRUE(item->isVisible()) << name;
      EXPECT_EQ(item->width(), item_name == "nav_logo" ? 28 : 40) << name;
    }
    // The margins, the logo and each button with its gap leave the rest to the title.
    const int buttons = 5 + int(has_back(c)) + int(has_sync(c));
    EXPECT_EQ(page_named(*window, "nav_title")->width(), width - 16 - 28 - 4 - 44 * buttons);
  }
}

// `length` characters of copies of `piece`, each followed by a space.
QString long_name(const QString& piece, qsizetype length) {
  const QString copy = piece + QLatin1Char(' ');
  return copy.repeated(length / copy.size() + 1).left(length);
}

// Every item under `item` named `name`, in tree order.
void collect_named(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& found) {
  if (item->objectName() == name) found.push_back(item);
  for (QQuickItem* child : item->childItems()) collect_named(child, name, found);
}

QQuickItem* child_named(QQuickItem* item, const char* name) {
  std::vector<QQuickItem*> found;
  collect_named(item, QString::fromLatin1(name), found);
  return found.empty() ? nullptr : found.front();
}

// What the text draws, from its left edge, in scene coordinates.
QRectF painted_in_scene(const QQuickItem& text) {
  return text.mapRectToScene(
      QRectF(0, 0, text.property("paintedWidth").toReal(), text.property("paintedHeight").toReal()));
}

// Senders whose names no card can show whole: each name is cut at its end on
// its one line, and it and its preview (a link without a space, or the name's
// start) are drawn inside the card's padding, at the least and the default width.
TEST(QuickWindow, AHeldSendersLongNameIsCutInsideItsCard) {
  struct Held {
    const char* what;
    QString name;
    QString preview;
  };
  const QString latin = long_name(kLatinName, 250);
  const Held held[] = {
      {"Malayalam, 90 characters", long_name(kMalayalamName, 90),
       QStringLiteral("https://partage.exemple.fr/dossiers/compte-rendu-du-conseil-d-administration.pdf")},
      {"Latin, 250 characters", latin, latin.left(80)},
  };
  QList<PendingContactItem> rows;
  for (const Held& h : held)
    rows.append({.preview = h.preview,
                 .key = QString::fromLatin1(h.what),
                 .sender_name = h.name,
                 .kind_label = QStringLiteral("Membre d'organisation"),
                 .role = QStringLiteral("Comptable"),
                 .organisation = QStringLiteral("Coopérative du Val"),
                 .fingerprint_text = QStringLiteral(
                     "3F2A 9C41 07DE B5E8 61F0 2C7D 94AB 0E13 58C6 D2F9 7A40 E1B3 6C05 9D8E 2F71 A4C9")});

  for (int width : {360, 520}) {
    SCOPED_TRACE(width);
    auto window = new_window();
    ASSERT_TRUE(window);
    QQuickWindow* quick = window->quick_window();
    window->set_pending_contacts_model(rows);
    window->set_current_page(PageNumber::ConversationsPage);
    quick->resize(width, 700);
    quick->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(quick));
    flush_deferred_deletes();
    QQuickItem* card = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (card = child_named(quick->contentItem(), "pending_contacts_panel")) != nullptr; }));
    if (QQuickTest::qIsPolishScheduled(quick)) {
      ASSERT_TRUE(QQuickTest::qWaitForPolish(quick));
    }
    ASSERT_EQ(quick->width(), width);
    const QRectF card_box = in_scene(*card);
    const QRectF inner = card_box.adjusted(14, 14, -14, -14);
    EXPECT_LE(card_box.right(), width);

    std::vector<QQuickItem*> names;
    collect_named(card, QStringLiteral("pending_sender_name"), names);
    ASSERT_EQ(names.size(), std::size(held));
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(held[i].what);
      QQuickItem* name = names[i];
      EXPECT_TRUE(name->isVisible());
      EXPECT_EQ(name->property("text").toString(), held[i].name);
      EXPECT_TRUE(name->property("truncated").toBool());
      EXPECT_EQ(name->property("lineCount").toInt(), 1);
      QQuickItem* preview = child_named(name->parentItem(), "pending_preview");
      ASSERT_NE(preview, nullptr);
      EXPECT_EQ(preview->property("text").toString(), held[i].preview);
      for (QQuickItem* line : {name, preview}) {
        SCOPED_TRACE(line->objectName().toStdString());
        EXPECT_DOUBLE_EQ(line->width(), inner.width());
        const QRectF drawn = painted_in_scene(*line);
        EXPECT_GT(drawn.width(), 0);
        EXPECT_GE(drawn.left(), inner.left());
        EXPECT_LE(drawn.right(), inner.right());
        EXPECT_LE(drawn.right(), width);
      }
    }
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
