#include "reraderavi/app/startup.hpp"

#include "app/controller.hpp"

#include <QGuiApplication>
#include <QQuickStyle>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace reraderavi::app {

void protect_process_memory() {
  // Best effort: without them the program still works, as it did before.
  const rlimit no_core{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &no_core);
  // LeakSanitizer makes the process dumpable again only while its leak check runs.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

int run_program(int argc, char** argv, const StartupObserver* observer) {
  protect_process_memory();
  QGuiApplication application(argc, argv);
  // The installed desktop entry's name: the desktop matches the window with the
  // entry and shows its icon (on Wayland the window offers no icon of its own).
  QGuiApplication::setDesktopFileName(QStringLiteral("velnari-messagerie"));
  QQuickStyle::setStyle(QStringLiteral("Fusion"));

  auto window = app_window_new();
  if (!window) {
    std::fprintf(stderr, "Error: %s\n", qUtf8Printable(window.error()));
    return 1;
  }
  std::optional<Controller> controller;
  if (auto started = start_controller(**window, process_environment())) {
    controller = std::move(*started);
  } else {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  if (observer && observer->window_started) observer->window_started(**window);

  auto ran = app_window_run(**window);
  // The handles go before the window; workers still running keep their own
  // shares and end with the process, which is also when the folder's lock goes.
  controller->folder_lock.hold_until_exit();
  controller.reset();
  window->reset();
  if (!ran) {
    std::fprintf(stderr, "Error: %s\n", qUtf8Printable(ran.error()));
    return 1;
  }
  return 0;
}

void end_process(int status) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

}  // namespace reraderavi::app
