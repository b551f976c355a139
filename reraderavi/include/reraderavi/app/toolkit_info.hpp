#pragma once

// What the information page's toolkit panel says of the toolkit: the version
// of the Qt the program runs on (not the one it was built with).

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace reraderavi::app {

class ToolkitInfo final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString version READ version CONSTANT)

 public:
  using QObject::QObject;
  static QString version() { return QString::fromLatin1(qVersion()); }
};

}  // namespace reraderavi::app
