#pragma once

// The rows of the window's seven list models: texts and flags only, already
// formatted for display. Each row type is listed once with its fields; the
// model's role names are the field names.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <utility>

namespace reraderavi::app {

#define RERADERAVI_ROW_FIELD(type, name) type name{};
#define RERADERAVI_ROW_ROLE(type, name) #name,
#define RERADERAVI_ROW_VALUE(type, name) \
  if (role == index++) return QVariant::fromValue(row.name);

#define RERADERAVI_DEFINE_ROW(Row, FIELDS)                                          \
  struct Row {                                                                      \
    FIELDS(RERADERAVI_ROW_FIELD)                                                    \
    bool operator==(const Row&) const = default;                                    \
    static QList<QByteArray> role_names() { return {FIELDS(RERADERAVI_ROW_ROLE)}; } \
    static QVariant value(const Row& row, int role) {                               \
      int index = 0;                                                                \
      FIELDS(RERADERAVI_ROW_VALUE)                                                  \
      return {};                                                                    \
    }                                                                               \
  };

// One field a line; clang-format does not settle on one layout for these
// continued macro lines, so it leaves them alone.
// clang-format off
#define RERADERAVI_SERVER_ITEM(X) X(QString, url) X(QString, label) X(QString, server_id) X(QString, server_user_id)
#define RERADERAVI_THREAD_ITEM(X) X(QString, contact_name) X(QString, thread_id) X(QString, age_text) X(bool, unread)
#define RERADERAVI_PENDING_CONTACT_ITEM(X) \
  X(QString, preview)                      \
  X(QString, key)                          \
  X(QString, sender_name)                  \
  X(QString, kind_label)                   \
  X(QString, role)                         \
  X(QString, organisation)                 \
  X(QString, fingerprint_text)
#define RERADERAVI_MESSAGE_ITEM(X) X(QString, content) X(QString, delivery_label) X(QString, age_text) X(bool, from_me)
#define RERADERAVI_FAILED_SEND_ITEM(X) X(QString, error_text) X(QString, local_id)
#define RERADERAVI_CONTACT_ITEM(X) \
  X(QString, file_name)            \
  X(QString, fingerprint_text)     \
  X(QString, firstname)            \
  X(QString, kind_label)           \
  X(QString, lastname)             \
  X(QString, organisation)         \
  X(QString, role)                 \
  X(QString, status_label)         \
  X(bool, status_ok)
// clang-format on

RERADERAVI_DEFINE_ROW(ServerItem, RERADERAVI_SERVER_ITEM)
RERADERAVI_DEFINE_ROW(ThreadItem, RERADERAVI_THREAD_ITEM)
RERADERAVI_DEFINE_ROW(PendingContactItem, RERADERAVI_PENDING_CONTACT_ITEM)
RERADERAVI_DEFINE_ROW(MessageItem, RERADERAVI_MESSAGE_ITEM)
RERADERAVI_DEFINE_ROW(FailedSendItem, RERADERAVI_FAILED_SEND_ITEM)
RERADERAVI_DEFINE_ROW(ContactItem, RERADERAVI_CONTACT_ITEM)

// A read-only list of rows. The window never edits one: each new list gets a
// new model.
template <class Row>
class RowListModel final : public QAbstractListModel {
 public:
  explicit RowListModel(QList<Row> rows = {}, QObject* parent = nullptr)
      : QAbstractListModel(parent), rows_(std::move(rows)) {}

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size()) return {};
    return Row::value(rows_[index.row()], role - Qt::UserRole);
  }
  QHash<int, QByteArray> roleNames() const override {
    QHash<int, QByteArray> names;
    const auto list = Row::role_names();
    for (int i = 0; i < list.size(); ++i) names.insert(Qt::UserRole + i, list[i]);
    return names;
  }
  const QList<Row>& rows() const { return rows_; }

 private:
  QList<Row> rows_;
};

}  // namespace reraderavi::app
