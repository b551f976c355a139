// GoogleTest main for the controller's tests: a QGuiApplication on the
// offscreen platform, so that windows, models and queued result closures work.

#include "reraderavi/app/startup.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Velnari_ReraderaviPlugin)

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  int status = 0;
  {
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  // A case's workers may outlive it, as they outlive the program's window.
  reraderavi::app::end_process(status);
}
