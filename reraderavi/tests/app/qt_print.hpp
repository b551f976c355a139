#pragma once

// GoogleTest printers for the Qt values the controller's tests compare, so a
// failure shows the text instead of the object's bytes. They live in the global
// namespace, where argument-dependent lookup finds them for Qt's own types.

#include <QString>
#include <QVariant>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

inline void PrintTo(const QVariant& value, std::ostream* out) {
  *out << (value.isValid() ? value.typeName() : "invalid") << '(' << value.toString().toStdString() << ')';
}
