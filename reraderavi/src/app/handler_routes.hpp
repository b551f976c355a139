#pragma once

// How a handler family meets the window: one route per callback, from the
// window's handler setter to the family's method, registered from a table.
// Every handler holds a share of its family, so the family lives as long as
// the window can call it.

#include "reraderavi/app/app_window.hpp"

#include <functional>
#include <memory>

namespace reraderavi::app {

template <class Family, class... Args>
struct Route {
  void (AppWindow::*on)(std::function<void(AppWindow&, Args...)>);
  void (Family::*handle)(AppWindow&, Args...);
};

template <class Family, class... Args>
Route(void (AppWindow::*)(std::function<void(AppWindow&, Args...)>), void (Family::*)(AppWindow&, Args...))
    -> Route<Family, Args...>;

template <class Family, class... Args>
void register_route(AppWindow& window, const std::shared_ptr<Family>& family, const Route<Family, Args...>& route) {
  (window.*
   route.on)([family, handle = route.handle](AppWindow& shown, Args... args) { ((*family).*handle)(shown, args...); });
}

// Registers each route's method of `family` as the window's handler.
template <class Family, class... Routes>
void register_routes(AppWindow& window, const std::shared_ptr<Family>& family, const Routes&... routes) {
  (register_route(window, family, routes), ...);
}

}  // namespace reraderavi::app
