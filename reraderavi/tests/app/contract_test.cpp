// The window's meta-object against the window contract.

#include "reraderavi/app/app_window.hpp"

#include <gtest/gtest.h>

namespace reraderavi::app {
namespace {

TEST(AppWindowContract, BuildsWithoutQml) {
  AppWindow window;
  EXPECT_EQ(window.current_page(), PageNumber::BrandBlock);
}

}  // namespace
}  // namespace reraderavi::app
