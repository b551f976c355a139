// The two preference callbacks on a window without its QML: what each applies
// at once, what preferences.json holds after it, and the standard-error line
// of a write that fails (no configuration folder, a folder that cannot be
// made), which leaves the choice in effect.

#include "app/preference_handlers.hpp"
#include "reraderavi/store/preferences.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace reraderavi::app {
namespace {

using velnari_test_support::TempDir;

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  // Saves the old value before setting the new one; a nullopt value unsets the variable for the
  // test.
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Puts back the saved value, or unsets the variable if there was none before.
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // Not copyable, so the old value is put back only once.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the names passed here are
  // string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// config_home is declared after config, so the temporary folder exists when XDG_CONFIG_HOME points
// at it, and the variable is restored before the folder goes. SetUp registers both callbacks with
// a switch that starts off.
class PreferenceHandlers : public testing::Test {
 protected:
  void SetUp() override { register_preference_handlers(window, {.permanent_connection_switch = permanent}); }

  // The file sits in the application's folder under the test's XDG_CONFIG_HOME.
  std::filesystem::path preferences_file() const { return config / "velnari-reraderavi" / kPreferencesFileName; }
  std::string file_text() const {
    const auto bytes = velnari_test_support::read_file(preferences_file());
    return std::string(bytes.begin(), bytes.end());
  }

  TempDir config;
  ScopedVariable config_home{"XDG_CONFIG_HOME", config.path().string()};
  AppWindow window;
  std::shared_ptr<PermanentConnectionSwitch> permanent = std::make_shared<PermanentConnectionSwitch>(false);
};

struct ChooseTheme {
  int index;
};
struct SetPermanentConnection {
  bool state;
};

TEST_F(PreferenceHandlers, EachCallRewritesTheFileWithTheOtherValueReadBack) {
  struct Case {
    const char* name;
    std::optional<std::string> file_before;  // none: no file
    std::variant<ChooseTheme, SetPermanentConnection> call;
    int applied_theme;
    bool switch_after;
    Preferences stored;
  };
  const std::string on_theme_3 = serialize_preferences({.theme = 3, .permanent_connection = true});
  const std::string off_theme_1 = serialize_preferences({.theme = 1, .permanent_connection = false});
  // A negative theme is applied but stored as 0, while 7 is stored as is. A stored theme of 9
  // becomes 0 when the switch is written, and an unreadable or missing file is read as theme 0
  // with the switch off.
  const Case cases[] = {
      {"theme without a file", std::nullopt, ChooseTheme{2}, 2, false, {2, false}},
      {"theme keeps the switch on", on_theme_3, ChooseTheme{2}, 2, false, {2, true}},
      {"negative theme applied, stored as 0", on_theme_3, ChooseTheme{-1}, -1, false, {0, true}},
      {"theme above 3 stored unchanged", off_theme_1, ChooseTheme{7}, 7, false, {7, false}},
      {"theme over an unreadable file", "{ pas du json", ChooseTheme{1}, 1, false, {1, false}},
      {"switch on keeps the theme", off_theme_1, SetPermanentConnection{true}, 0, true, {1, true}},
      {"switch off keeps the theme", on_theme_3, SetPermanentConnection{false}, 0, false, {3, false}},
      {"switch over a stored theme of 9",
       "{\n  \"theme\": 9,\n  \"permanent_connection\": false\n}\n",
       SetPermanentConnection{true},
       0,
       true,
       {0, true}},
      {"switch without a file", std::nullopt, SetPermanentConnection{true}, 0, true, {0, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the application's folder, so a missing-file case really has no
    // file.
    std::filesystem::remove_all(config / "velnari-reraderavi");
    if (c.file_before) {
      std::filesystem::create_directories(preferences_file().parent_path());
      velnari_test_support::write_file(preferences_file(), *c.file_before);
    }
    // Resets the applied theme and the switch, so each case's expectations start from 0 and off.
    window.apply_theme(0);
    permanent->store(false);

    // A successful write must print nothing on standard error.
    testing::internal::CaptureStderr();
    if (auto* theme = std::get_if<ChooseTheme>(&c.call))
      window.choose_theme(theme->index);
    else
      window.set_permanent_connection(std::get<SetPermanentConnection>(c.call).state);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(window.theme().index(), c.applied_theme);
    EXPECT_EQ(permanent->load(), c.switch_after);
    // Compared with serialize_preferences, so the case table does not restate the file's layout.
    EXPECT_EQ(file_text(), serialize_preferences(c.stored));
  }
}

TEST_F(PreferenceHandlers, AFailedWriteIsPrintedAndTheChoiceStaysInEffect) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg_config_home;  // relative to the test's folder; none: unset
    std::string error_text;                      // empty: any text
  };
  // A regular file for the second case to point XDG_CONFIG_HOME at.
  velnari_test_support::write_file(config / "plain_file", "x");
  const Case cases[] = {
      {"no configuration folder", std::nullopt, "dossier de configuration introuvable"},
      // The configuration folder would be made inside a regular file.
      {"the folder cannot be made", "plain_file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With HOME unset too, the first case leaves no folder to fall back on.
    ScopedVariable home("HOME", std::nullopt);
    ScopedVariable xdg("XDG_CONFIG_HOME",
                       c.xdg_config_home ? std::optional((config / *c.xdg_config_home).string()) : std::nullopt);

    testing::internal::CaptureStderr();
    window.choose_theme(2);
    const std::string theme_line = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    window.set_permanent_connection(true);
    const std::string switch_line = testing::internal::GetCapturedStderr();

    EXPECT_EQ(window.theme().index(), 2);
    EXPECT_TRUE(permanent->load());
    // Each line names what was not stored.
    for (const auto& [line, lead] : {std::pair{theme_line, std::string("thème non enregistré : ")},
                                     std::pair{switch_line, std::string("réglage non enregistré : ")}}) {
      EXPECT_TRUE(line.starts_with(lead)) << line;
      EXPECT_TRUE(line.ends_with("\n")) << line;
      // Each line holds some error text between its lead and the newline.
      EXPECT_GT(line.size(), lead.size() + 1) << line;
      if (!c.error_text.empty()) {
        EXPECT_EQ(line, lead + c.error_text + "\n");
      }
    }
    // Neither failed call left a preferences file in the test's folder.
    EXPECT_FALSE(std::filesystem::exists(preferences_file()));
  }
}

// The handler changes the shared switch, but the window's checked state stays false, as it was
// set.
TEST_F(PreferenceHandlers, TheSwitchHandlerLeavesTheWindowsSwitchToThePage) {
  window.set_permanent_connection_checked(false);
  window.set_permanent_connection(true);
  EXPECT_FALSE(window.permanent_connection_checked());
  EXPECT_TRUE(permanent->load());
}

}  // namespace
}  // namespace reraderavi::app
