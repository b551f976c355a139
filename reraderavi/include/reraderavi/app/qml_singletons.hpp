#pragma once

// How the pages reach the window and its Theme: the QML singletons AppWindow
// and Theme of each engine. Qt 6.4 builds a singleton with its default
// constructor whenever the class has one and then ignores its create(); both
// classes have one (the window's tests build it without QML), so each engine
// would get a fresh, unconnected window of its own. Registered through these
// wrappers, the engine asks create(), which answers with the window that owns
// the engine.

#include "reraderavi/app/app_window.hpp"
#include "reraderavi/app/theme.hpp"

#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace reraderavi::app {

struct AppWindowSingleton {
  Q_GADGET
  QML_FOREIGN(reraderavi::app::AppWindow)
  QML_NAMED_ELEMENT(AppWindow)
  QML_SINGLETON

 public:
  static AppWindow* create(QQmlEngine* engine, QJSEngine* script_engine) {
    return AppWindow::create(engine, script_engine);
  }
};

struct ThemeSingleton {
  Q_GADGET
  QML_FOREIGN(reraderavi::app::Theme)
  QML_NAMED_ELEMENT(Theme)
  QML_SINGLETON

 public:
  static Theme* create(QQmlEngine* engine, QJSEngine* script_engine) { return Theme::create(engine, script_engine); }
};

}  // namespace reraderavi::app
