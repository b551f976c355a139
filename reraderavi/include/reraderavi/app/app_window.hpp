#pragma once

// The main window: the only object the pages see. It owns every property the
// controller and the pages share, the seven list models, the Theme, and one
// handler slot per callback. Properties and callbacks belong to the interface
// thread; other threads reach the window only by posting through a weak handle.

#include "reraderavi/app/app_window_contract.hpp"
#include "reraderavi/app/list_rows.hpp"
#include "reraderavi/app/theme.hpp"

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <functional>
#include <memory>

class QQmlEngine;
class QJSEngine;

namespace reraderavi::app {

#define RERADERAVI_AW_QPROPERTY(type, name, init, lock) \
  Q_PROPERTY(type name READ name WRITE set_##name NOTIFY name##_changed)
#define RERADERAVI_AW_ACCESSORS(type, name, init, lock) \
  const type& name() const { return name##_; }          \
  void set_##name(const type& value) {                  \
    if (name##_ == value) return;                       \
    name##_ = value;                                    \
    Q_EMIT name##_changed();                            \
  }
#define RERADERAVI_AW_SIGNAL(type, name, init, lock) void name##_changed();
#define RERADERAVI_AW_MEMBER(type, name, init, lock) type name##_ = init;

#define RERADERAVI_AW_MODEL_QPROPERTY(name, Row, lock) \
  Q_PROPERTY(QAbstractListModel* name READ name NOTIFY name##_changed)
#define RERADERAVI_AW_MODEL_ACCESSORS(name, Row, lock)              \
  QAbstractListModel* name() const { return name##_.get(); }        \
  const QList<Row>& name##_rows() const { return name##_->rows(); } \
  void set_##name(QList<Row> rows) {                                \
    auto old = std::move(name##_);                                  \
    name##_ = std::make_unique<RowListModel<Row>>(std::move(rows)); \
    Q_EMIT name##_changed();                                        \
  }
#define RERADERAVI_AW_MODEL_SIGNAL(name, Row, lock) void name##_changed();
#define RERADERAVI_AW_MODEL_MEMBER(name, Row, lock) \
  std::unique_ptr<RowListModel<Row>> name##_ = std::make_unique<RowListModel<Row>>();

// Each callback hands its handler the window it belongs to; `signature` is
// the handler's parameter list.
#define RERADERAVI_AW_CALLBACK(name, params, args, signature) \
  Q_INVOKABLE void name params {                              \
    if (auto handler = name##_handler_) handler args;         \
  }                                                           \
  void on_##name(std::function<void signature> handler) { name##_handler_ = std::move(handler); }
#define RERADERAVI_AW_CB_NONE(name) RERADERAVI_AW_CALLBACK(name, (), (*this), (AppWindow&))
#define RERADERAVI_AW_CB_TEXT(name) \
  RERADERAVI_AW_CALLBACK(name, (const QString& text), (*this, text), (AppWindow&, const QString&))
#define RERADERAVI_AW_CB_INT(name) RERADERAVI_AW_CALLBACK(name, (int value), (*this, value), (AppWindow&, int))
#define RERADERAVI_AW_CB_BOOL(name) RERADERAVI_AW_CALLBACK(name, (bool value), (*this, value), (AppWindow&, bool))
#define RERADERAVI_AW_CB_TWO_TEXTS(name)                                                              \
  RERADERAVI_AW_CALLBACK(name, (const QString& first, const QString& second), (*this, first, second), \
                         (AppWindow&, const QString&, const QString&))

#define RERADERAVI_AW_HANDLER_NONE(name) std::function<void(AppWindow&)> name##_handler_;
#define RERADERAVI_AW_HANDLER_TEXT(name) std::function<void(AppWindow&, const QString&)> name##_handler_;
#define RERADERAVI_AW_HANDLER_INT(name) std::function<void(AppWindow&, int)> name##_handler_;
#define RERADERAVI_AW_HANDLER_BOOL(name) std::function<void(AppWindow&, bool)> name##_handler_;
#define RERADERAVI_AW_HANDLER_TWO_TEXTS(name) \
  std::function<void(AppWindow&, const QString&, const QString&)> name##_handler_;

#define RERADERAVI_AW_NO_PROPERTY(type, name, init, lock)
#define RERADERAVI_AW_METER_NAME(X, prefix, lock) prefix,

// The strength meters of the new-password fields, one per form, named by the
// prefix of their four properties.
enum class StrengthMeter : quint8 {
  RERADERAVI_APP_WINDOW_PROPERTIES(RERADERAVI_AW_NO_PROPERTY, RERADERAVI_AW_METER_NAME)
};

// What one strength meter shows: a score of -1 and empty texts for an empty
// field, else the estimate's score (0 to 4), its French label, its warning and
// its first suggestion (empty when it gave none).
struct PasswordStrengthFeedback {
  int score = -1;
  QString strength_text;
  QString warning;
  QString suggestion;
  bool operator==(const PasswordStrengthFeedback&) const = default;
};

class AppWindow final : public QObject {
  Q_OBJECT
  // Registered for QML by qml_singletons.hpp.
  RERADERAVI_APP_WINDOW_PROPERTY_ROWS(RERADERAVI_AW_QPROPERTY)
  RERADERAVI_APP_WINDOW_MODELS(RERADERAVI_AW_MODEL_QPROPERTY)

 public:
  // The page shown, one byte.
  enum class PageNumber : quint8 {
    BrandBlock = 0,
    FirstRunPage = 1,
    UnlockPage = 2,
    HomePage = 3,
    ServersPage = 4,
    ServerDetailPage = 5,
    KeyPage = 6,
    DirectoryPage = 7,
    ConversationsPage = 8,
    ThreadPage = 9,
    SettingsPage = 10,
    ThemePage = 11,
    InformationPage = 12,
  };
  Q_ENUM(PageNumber)

  // The window contract alone, without its QML window (for the controller's tests).
  AppWindow();
  ~AppWindow() override;
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // QML singleton factory: the AppWindow that owns `engine`.
  static AppWindow* create(QQmlEngine* engine, QJSEngine* script_engine);
  // Makes `engine` resolve the AppWindow and Theme singletons to this window.
  void attach_engine(QQmlEngine& engine);

  RERADERAVI_APP_WINDOW_PROPERTY_ROWS(RERADERAVI_AW_ACCESSORS)
  RERADERAVI_APP_WINDOW_MODELS(RERADERAVI_AW_MODEL_ACCESSORS)
  RERADERAVI_APP_WINDOW_CALLBACKS(RERADERAVI_AW_CB_NONE, RERADERAVI_AW_CB_TEXT, RERADERAVI_AW_CB_INT,
                                  RERADERAVI_AW_CB_BOOL, RERADERAVI_AW_CB_TWO_TEXTS)

  // Runs the open_server_conversations handler at once, as a page would.
  void invoke_open_server_conversations(const QString& server_id, const QString& label) {
    open_server_conversations(server_id, label);
  }

  // Writes the meter's score, label, warning and suggestion, in that order.
  void show_strength(StrengthMeter meter, const PasswordStrengthFeedback& feedback);
  // The meter of an emptied field: score -1 (which hides it) and no texts, so
  // that nothing said of the previous password stays in the window.
  void clear_strength(StrengthMeter meter) { show_strength(meter, PasswordStrengthFeedback{}); }

  Theme& theme() { return theme_; }
  // Sets the theme index and the standard widgets' light or dark palette.
  void apply_theme(int index);

  // The QML window, once app_window_new built it; null otherwise.
  QQuickWindow* quick_window() const { return quick_window_; }
  QQmlEngine* engine() const { return engine_.get(); }

 Q_SIGNALS:
  RERADERAVI_APP_WINDOW_PROPERTY_ROWS(RERADERAVI_AW_SIGNAL)
  RERADERAVI_APP_WINDOW_MODELS(RERADERAVI_AW_MODEL_SIGNAL)

 private:
  friend std::expected<std::unique_ptr<AppWindow>, QString> app_window_new();

  RERADERAVI_APP_WINDOW_PROPERTY_ROWS(RERADERAVI_AW_MEMBER)
  RERADERAVI_APP_WINDOW_MODELS(RERADERAVI_AW_MODEL_MEMBER)
  RERADERAVI_APP_WINDOW_CALLBACKS(RERADERAVI_AW_HANDLER_NONE, RERADERAVI_AW_HANDLER_TEXT, RERADERAVI_AW_HANDLER_INT,
                                  RERADERAVI_AW_HANDLER_BOOL, RERADERAVI_AW_HANDLER_TWO_TEXTS)

  Theme theme_;
  std::unique_ptr<QQmlEngine> engine_;
  QPointer<QQuickWindow> quick_window_;
};

using PageNumber = AppWindow::PageNumber;

// Builds the window with every property at its initial value, theme 0 and
// the start screen created; does not show it. Needs a QGuiApplication.
std::expected<std::unique_ptr<AppWindow>, QString> app_window_new();

// Shows the window, runs the event loop until the window is closed, hides it.
std::expected<void, QString> app_window_run(AppWindow& window);

}  // namespace reraderavi::app
