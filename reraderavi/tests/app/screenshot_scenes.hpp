#pragma once

// The states the screenshot program renders: each scene sets the window's
// properties and models on a fresh window (its page included) before the
// picture is taken in each of the four themes.

#include "reraderavi/app/app_window.hpp"

#include <functional>
#include <string>
#include <vector>

namespace reraderavi::app::screenshots {

struct Scene {
  // Empty for a page's plain state: the picture is <theme>-<page>.png;
  // otherwise <theme>-<page>-<name>.png.
  std::string name;
  PageNumber page;
  std::function<void(AppWindow&)> set;
};

// Every page as its controller leaves it before any action.
std::vector<Scene> base_scenes();
std::vector<Scene> key_directory_scenes();

// The home page, the servers page and the server detail page.
std::vector<Scene> server_pages_scenes();
// The conversation list and the thread page.
std::vector<Scene> conversations_scenes();
// The settings page's form states and the information page's other tabs.
std::vector<Scene> settings_scenes();
// The first-run and unlock pages.
std::vector<Scene> password_pages_scenes();

}  // namespace reraderavi::app::screenshots
