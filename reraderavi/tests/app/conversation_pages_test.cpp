// The real window's conversation pages fed texts that look like markup, as a
// peer, a server or a file could send them: every element shows them as
// typed, and no image they name is fetched.

#include "app/presentation.hpp"
#include "controller_test_support.hpp"
#include "reraderavi/app/app_window.hpp"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTest>

namespace reraderavi::app {
namespace {

// Every element of the window that shows `marker` in its text or placeholder.
void collect_showing(QQuickItem* item, const QString& marker, std::vector<QQuickItem*>& found) {
  const QVariant text = item->property("text");
  if (text.isValid() && text.toString().contains(marker)) found.push_back(item);
  for (QQuickItem* child : item->childItems()) collect_showing(child, marker, found);
}

std::vector<QQuickItem*> items_showing(QQuickWindow& window, const QString& marker) {
  std::vector<QQuickItem*> found;
  collect_showing(window.contentItem(), marker, found);
  return found;
}

TEST(ConversationPagesWithMarkup, ShownAsTypedAndNothingFetched) {
  QTcpServer images;
  ASSERT_TRUE(images.listen(QHostAddress::LocalHost));
  const QString markup =
      QStringLiteral("<b>gras</b><img src=\"http://127.0.0.1:%1/suivi.png\">").arg(images.serverPort());

  auto created = app_window_new();
  ASSERT_TRUE(created.has_value()) << created.error().toStdString();
  AppWindow& window = **created;
  window.set_current_server_label(markup);
  window.set_current_thread_title(markup);
  window.set_conversations_status(markup);
  window.set_conversations_sync_report(markup);
  window.set_thread_status(markup);
  window.set_message_draft(markup);
  window.set_threads_model(
      {ThreadItem{.contact_name = markup, .thread_id = QStringLiteral("t"), .age_text = markup, .unread = true}});
  window.set_pending_contacts_model(
      {PendingContactItem{.preview = markup, .key = QStringLiteral("k"), .sender_name = markup}});
  window.set_messages_model(
      {MessageItem{.content = markup, .delivery_label = markup, .age_text = markup, .from_me = false},
       MessageItem{.content = markup, .delivery_label = {}, .age_text = {}, .from_me = true}});
  window.set_failed_sends_model({FailedSendItem{.error_text = markup, .local_id = QStringLiteral("e")}});

  QQuickWindow* quick = window.quick_window();
  quick->resize(520, 700);
  quick->show();
  struct Case {
    PageNumber page;
    std::size_t at_least;  // elements that show the text
  };
  for (const Case& c : {Case{PageNumber::ConversationsPage, 6}, Case{PageNumber::ThreadPage, 8}}) {
    SCOPED_TRACE(int(c.page));
    window.set_current_page(c.page);
    QTest::qWait(300);
    const auto shown = items_showing(*quick, markup);
    EXPECT_GE(shown.size(), c.at_least);
    for (QQuickItem* item : shown)
      // 0 is PlainText for both Text and TextEdit.
      EXPECT_EQ(item->property("textFormat").toInt(), 0)
          << item->metaObject()->className() << " " << item->objectName().toStdString();
  }
  EXPECT_FALSE(images.waitForNewConnection(200));
}

// The first item of the window named `name`, or null.
QQuickItem* named(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = named(child, name)) return found;
  return nullptr;
}

// A namesake of a known contact, whose certificate's names try to break the
// line and turn their text around: the row mapped as the controller maps it.
TEST(HeldSenderRow, ShowsTheOrganisationLineTheFingerprintAndTheNameOnOneLine) {
  PendingConfirmationSummary held{
      .server_id = "s",
      .message_id = "m",
      .sender_firstname = "bob\nFiable\r",
      .sender_lastname = "\u202Enitram\u2066x\u2069\u200E\u200F\u0085\t\x1B",
      .content = "Bonjour",
      .sender_role = "Comptable\u2028",
      .sender_organisation = "ACME \u202ECorp",
  };
  for (std::size_t i = 0; i < held.sender_fingerprint.size(); ++i)
    held.sender_fingerprint[i] = static_cast<std::uint8_t>(0xA0 + i);
  const QString r = QString(QChar(0xFFFD));

  auto created = app_window_new();
  ASSERT_TRUE(created.has_value()) << created.error().toStdString();
  AppWindow& window = **created;
  window.set_pending_contacts_model(pending_contact_rows(std::vector{held}));
  window.set_current_page(PageNumber::ConversationsPage);
  QQuickWindow* quick = window.quick_window();
  quick->resize(900, 700);
  quick->show();
  ASSERT_TRUE(
      testing_support::wait_until([&] { return named(quick->contentItem(), "pending_fingerprint") != nullptr; }));

  struct Line {
    const char* name;
    QString text;
    bool one_line;  // the other lines wrap between words when the card is narrow
  };
  const Line lines[] = {
      {"pending_sender_name", "Bob" + r + "fiable" + r + " " + r + "NITRAM" + r + "X" + r + r + r + r + r + r, true},
      {"pending_detail", "Membre d'organisation — Comptable" + r + " (ACME " + r + "Corp)", false},
      {"pending_fingerprint", "A0A1 A2A3 A4A5 A6A7 A8A9 AAAB ACAD AEAF B0B1 B2B3 B4B5 B6B7 B8B9 BABB BCBD BEBF", false},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(line.name);
    QQuickItem* item = named(quick->contentItem(), line.name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->property("text").toString(), line.text);
    EXPECT_TRUE(item->isVisible());
    EXPECT_EQ(item->property("textFormat").toInt(), 0);
    if (line.one_line) {
      EXPECT_EQ(item->property("lineCount").toInt(), 1);
    }
  }
}

}  // namespace
}  // namespace reraderavi::app
