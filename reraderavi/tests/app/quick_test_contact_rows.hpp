/*
 * Lets a Qt Quick test replace the window's directory admin and user models with rows written in
 * JavaScript. Each QVariant in the list is read as a map, and every ContactItem field is taken
 * from the key of the same name. A missing key, or a value that is not a map, leaves an empty text
 * and a false status_ok. The window is held by reference and must outlive this object.
 */
#pragma once

// For the directory page's Quick tests: fills the window's two directory
// models from JavaScript objects with the ContactItem field names, as the
// controller's listing would.

#include "reraderavi/app/app_window.hpp"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

namespace reraderavi::app::testing_support {

class ContactRows final : public QObject {
  Q_OBJECT

 public:
  ContactRows(AppWindow& window, QObject* parent) : QObject(parent), window_(window) {}

  // Both setters hand the window the whole converted list at once, keeping the rows in the order
  // JavaScript gave them.
  Q_INVOKABLE void set_admins(const QVariantList& rows) { window_.set_directory_admins_model(items(rows)); }
  Q_INVOKABLE void set_users(const QVariantList& rows) { window_.set_directory_users_model(items(rows)); }

 private:
  static QList<ContactItem> items(const QVariantList& rows) {
    QList<ContactItem> list;
    for (const QVariant& value : rows) {
      const QVariantMap row = value.toMap();
      list.append(ContactItem{.file_name = row.value(QStringLiteral("file_name")).toString(),
                              .fingerprint_text = row.value(QStringLiteral("fingerprint_text")).toString(),
                              .firstname = row.value(QStringLiteral("firstname")).toString(),
                              .kind_label = row.value(QStringLiteral("kind_label")).toString(),
                              .lastname = row.value(QStringLiteral("lastname")).toString(),
                              .organisation = row.value(QStringLiteral("organisation")).toString(),
                              .role = row.value(QStringLiteral("role")).toString(),
                              .status_label = row.value(QStringLiteral("status_label")).toString(),
                              .status_ok = row.value(QStringLiteral("status_ok")).toBool()});
    }
    return list;
  }

  AppWindow& window_;
};

}  // namespace reraderavi::app::testing_support
