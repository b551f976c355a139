// Qt Quick Test runner for the interface's widgets and pages. Each test file
// gets its own engine with its own contract-only AppWindow, whose callbacks
// all record their calls in `callback_log`; choose_theme also applies the
// theme at once, as the program's handler does. `row_models` (quick_row_models.hpp)
// fills any of the window's list models from JavaScript rows; `layout_pass`
// waits for the window's layouts (LaidOutTestCase.qml does before each mouse
// action).

#include "quick_row_models.hpp"
#include "reraderavi/app/app_window.hpp"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStringList>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(Velnari_ReraderaviPlugin)

namespace {

using reraderavi::app::AppWindow;

// Every callback invocation as "name" or "name(argument, ...)", in order.
class CallbackLog final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList calls READ calls NOTIFY calls_changed)

 public:
  using QObject::QObject;
  const QStringList& calls() const { return calls_; }
  Q_INVOKABLE void clear() {
    calls_.clear();
    Q_EMIT calls_changed();
  }
  void record(const QString& call) {
    calls_.append(call);
    Q_EMIT calls_changed();
  }

 Q_SIGNALS:
  void calls_changed();

 private:
  QStringList calls_;
};

void record_every_callback(AppWindow& window, CallbackLog& log) {
  // clang-format off
#define RECORD_NONE(name) window.on_##name([&log](AppWindow&) { log.record(QStringLiteral(#name)); });
#define RECORD_TEXT(name) \
  window.on_##name([&log](AppWindow&, const QString& text) { log.record(QStringLiteral(#name "(%1)").arg(text)); });
#define RECORD_INT(name) \
  window.on_##name([&log](AppWindow&, int value) { log.record(QStringLiteral(#name "(%1)").arg(value)); });
#define RECORD_BOOL(name)                                                                        \
  window.on_##name([&log](AppWindow&, bool value) {                                                         \
    log.record(QStringLiteral(#name "(%1)").arg(value ? QStringLiteral("true") : QStringLiteral("false"))); \
  });
#define RECORD_TWO_TEXTS(name)                                                             \
  window.on_##name([&log](AppWindow&, const QString& first, const QString& second) {                  \
    log.record(QStringLiteral(#name "(%1, %2)").arg(first, second));                      \
  });
  // clang-format on
  RERADERAVI_APP_WINDOW_CALLBACKS(RECORD_NONE, RECORD_TEXT, RECORD_INT, RECORD_BOOL, RECORD_TWO_TEXTS)
#undef RECORD_NONE
#undef RECORD_TEXT
#undef RECORD_INT
#undef RECORD_BOOL
#undef RECORD_TWO_TEXTS
  window.on_choose_theme([&log](AppWindow& shown, int index) {
    log.record(QStringLiteral("choose_theme(%1)").arg(index));
    shown.apply_theme(index);
  });
}

// Waits, as a frame would, until the layouts of an item's window have run:
// an item that a property or model change has just made has no size until
// then. The bound only keeps a broken page from hanging.
class LayoutPass final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  Q_INVOKABLE bool wait(QQuickItem* item) const {
    QQuickWindow* window = item ? item->window() : nullptr;
    if (!window) return false;
    constexpr int kBound = 5000;
    return !QQuickTest::qIsPolishScheduled(window) || QQuickTest::qWaitForPolish(window, kBound);
  }
};

class Setup final : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void applicationAvailable() {
    // The program's style; the software renderer makes grabbed pixels the same on every machine.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }

  void qmlEngineAvailable(QQmlEngine* engine) {
    // Both live as long as the engine of their test file.
    auto* window = new AppWindow;
    window->setParent(engine);
    auto* log = new CallbackLog(engine);
    window->attach_engine(*engine);
    record_every_callback(*window, *log);
    engine->rootContext()->setContextProperty(QStringLiteral("callback_log"), log);
    // Every list model of the window, filled from QML: row_models.set("servers_model", [{...}, ...]).
    engine->rootContext()->setContextProperty(QStringLiteral("row_models"),
                                              new reraderavi::app::quick_testing::RowModels(*window, engine));
    engine->rootContext()->setContextProperty(QStringLiteral("layout_pass"), new LayoutPass(engine));
  }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(reraderavi_quick, Setup)

#include "quick_test_main.moc"
