#pragma once

// For the Qt Quick Test cases: fills the window's list models from JavaScript
// rows ({field: value, ...}; a missing field keeps its empty value), as the
// controller's result closures fill them from C++.

#include "reraderavi/app/app_window.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <utility>

namespace reraderavi::app::quick_testing {

#define RERADERAVI_QT_SET_FIELD(type, name) \
  if (map.contains(QStringLiteral(#name))) row.name = map.value(QStringLiteral(#name)).value<type>();
#define RERADERAVI_QT_ROW_FROM_MAP(Row, FIELDS)              \
  inline Row row_from_map(const QVariantMap& map, Row row) { \
    FIELDS(RERADERAVI_QT_SET_FIELD)                          \
    return row;                                              \
  }
RERADERAVI_QT_ROW_FROM_MAP(ServerItem, RERADERAVI_SERVER_ITEM)
RERADERAVI_QT_ROW_FROM_MAP(ThreadItem, RERADERAVI_THREAD_ITEM)
RERADERAVI_QT_ROW_FROM_MAP(PendingContactItem, RERADERAVI_PENDING_CONTACT_ITEM)
RERADERAVI_QT_ROW_FROM_MAP(MessageItem, RERADERAVI_MESSAGE_ITEM)
RERADERAVI_QT_ROW_FROM_MAP(FailedSendItem, RERADERAVI_FAILED_SEND_ITEM)
RERADERAVI_QT_ROW_FROM_MAP(ContactItem, RERADERAVI_CONTACT_ITEM)
#undef RERADERAVI_QT_ROW_FROM_MAP
#undef RERADERAVI_QT_SET_FIELD

class RowModels final : public QObject {
  Q_OBJECT

 public:
  RowModels(AppWindow& window, QObject* parent) : QObject(parent), window_(window) {}

  // `model` is the property's name, for example "threads_model".
  Q_INVOKABLE void set(const QString& model, const QVariantList& rows) {
#define RERADERAVI_QT_SET_MODEL(name, Row, lock)                                        \
  if (model == QLatin1String(#name)) {                                                  \
    QList<Row> list;                                                                    \
    for (const QVariant& value : rows) list.append(row_from_map(value.toMap(), Row{})); \
    window_.set_##name(std::move(list));                                                \
    return;                                                                             \
  }
    RERADERAVI_APP_WINDOW_MODELS(RERADERAVI_QT_SET_MODEL)
#undef RERADERAVI_QT_SET_MODEL
    qFatal("no list model named %s", qUtf8Printable(model));
  }

 private:
  AppWindow& window_;
};

}  // namespace reraderavi::app::quick_testing
