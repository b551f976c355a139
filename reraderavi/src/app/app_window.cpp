/*
 * Builds the application's QML window and connects it to the C++ object that QML reaches as a
 * singleton. app_window_new creates the engine, stores the AppWindow on it through attach_engine,
 * loads Main.qml and keeps the QQuickWindow it yields. AppWindow::create and Theme::create read
 * that stored object back, so they return null on an engine that attach_engine did not prepare.
 * app_window_run then shows the window and runs the Qt event loop until it ends.
 */
#include "reraderavi/app/app_window.hpp"

#include "app/icon_provider.hpp"
#include "app/password_accessibility.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace reraderavi::app {
namespace {

// The engine property under which attach_engine stores the AppWindow and from which both singleton
// factories read it back.
constexpr const char* kWindowProperty = "reraderavi_app_window";
constexpr const char* kMainQml = "qrc:/qt/qml/Velnari/Reraderavi/ui/Main.qml";

}  // namespace

AppWindow::AppWindow() = default;
AppWindow::~AppWindow() {
  // The QML window goes before the engine that created it.
  delete quick_window_.data();
}

void AppWindow::attach_engine(QQmlEngine& engine) {
  // Stored as a plain QObject pointer, so create recovers it with qobject_cast; an engine without
  // it gives a null singleton.
  engine.setProperty(kWindowProperty, QVariant::fromValue(static_cast<QObject*>(this)));
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.addImageProvider(QStringLiteral("icon"), new IconProvider);
}

AppWindow* AppWindow::create(QQmlEngine* engine, QJSEngine*) {
  auto* window = qobject_cast<AppWindow*>(engine->property(kWindowProperty).value<QObject*>());
  // CppOwnership keeps the QML garbage collector from deleting a window that C++ code owns.
  if (window) QJSEngine::setObjectOwnership(window, QJSEngine::CppOwnership);
  return window;
}

Theme* Theme::create(QQmlEngine* engine, QJSEngine* script_engine) {
  AppWindow* window = AppWindow::create(engine, script_engine);
  if (!window) return nullptr;
  // The Theme is a member of the window and lives exactly as long as it, so QML must not collect
  // it either.
  Theme* theme = &window->theme();
  QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
  return theme;
}

void Theme::set_index(int index) {
  // Emitting only on a real change spares QML bindings on the index a needless re-evaluation.
  if (index_ == index) return;
  index_ = index;
  Q_EMIT index_changed();
}

std::expected<std::unique_ptr<AppWindow>, QString> app_window_new() {
  // A QML window needs a QGuiApplication; with a plain QCoreApplication or none, this fails before
  // any engine exists.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return std::unexpected(QStringLiteral("no QGuiApplication: the platform layer is not set up"));
  // Before the window's first item exists, so that every text input gets it.
  install_password_accessibility();
  auto window = std::make_unique<AppWindow>();
  window->engine_ = std::make_unique<QQmlEngine>();
  // Attached before Main.qml is created, so the singletons it asks for during creation already
  // find this window.
  window->attach_engine(*window->engine_);

  QQmlComponent component(window->engine_.get(), QUrl(QString::fromLatin1(kMainQml)));
  QObject* root = component.create();
  // On failure errorString carries the QML errors of the load.
  if (!root) return std::unexpected(component.errorString());
  auto* quick = qobject_cast<QQuickWindow*>(root);
  if (!quick) {
    // The root is owned by no one else, so it is deleted when it is not a window.
    delete root;
    return std::unexpected(QStringLiteral("Main.qml does not build a window"));
  }
  quick->setIcon(QIcon(IconProvider::svg_path(QStringLiteral("logo"))));
  window->quick_window_ = quick;
  return window;
}

void AppWindow::show_strength(StrengthMeter meter, const PasswordStrengthFeedback& feedback) {
#define RERADERAVI_AW_SHOW_METER(X, prefix, lock)                  \
  case StrengthMeter::prefix:                                      \
    set_##prefix##_password_score(feedback.score);                 \
    set_##prefix##_password_strength_text(feedback.strength_text); \
    set_##prefix##_password_warning(feedback.warning);             \
    set_##prefix##_password_suggestion(feedback.suggestion);       \
    return;
  // The property list expands RERADERAVI_AW_SHOW_METER once per meter, each case copying the four
  // feedback fields into that meter's properties; a meter with no case sets nothing.
  switch (meter) { RERADERAVI_APP_WINDOW_PROPERTIES(RERADERAVI_AW_NO_PROPERTY, RERADERAVI_AW_SHOW_METER) }
#undef RERADERAVI_AW_SHOW_METER
}

void AppWindow::apply_theme(int index) {
  // Main.qml derives the standard controls' light or dark palette from Theme.dark.
  theme_.set_index(index);
}

std::expected<void, QString> app_window_run(AppWindow& window) {
  QQuickWindow* quick = window.quick_window();
  if (!quick) return std::unexpected(QStringLiteral("the window was not created"));
  quick->show();
  const int status = QGuiApplication::exec();
  // quick_window() is asked again after the loop, and the window is hidden only if it still
  // exists.
  if (QQuickWindow* still = window.quick_window()) still->hide();
  if (status != 0) return std::unexpected(QStringLiteral("event loop ended with status %1").arg(status));
  return {};
}

}  // namespace reraderavi::app
