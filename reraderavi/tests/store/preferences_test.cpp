/*
 * Tests how the preferences store finds its folder, writes preferences.json and reads it back.
 * config_dir picks the folder from XDG_CONFIG_HOME or HOME, and save_preferences writes into it.
 * write_preferences_file and load_preferences take an explicit folder, so most cases run in a
 * TempDir without touching the environment. The load cases pin down which damaged or unusual texts
 * keep part of the values and which fall back to the defaults {0, false}.
 */
#include "reraderavi/store/paths.hpp"
#include "reraderavi/store/preferences.hpp"
#include "store_test_support.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using velnari_test_support::list_names;
using velnari_test_support::TempDir;
using velnari_test_support::write_file;

// Turns the raw bytes into a string so the file can be compared with an exact expected text.
std::string read_text(const fs::path& path) {
  auto bytes = velnari_test_support::read_file(path);
  return {bytes.begin(), bytes.end()};
}

// A non-empty XDG_CONFIG_HOME wins even when it is relative; an empty or unset one falls back to
// HOME/.config; with no usable HOME there is no folder at all.
TEST(ConfigDir, FollowsXdgThenHome) {
  EnvGuard guard{"XDG_CONFIG_HOME", "HOME"};
  EnvGuard::set("XDG_CONFIG_HOME", "/x/config");
  EnvGuard::set("HOME", "/home/h");
  EXPECT_EQ(config_dir(), fs::path("/x/config/velnari-reraderavi"));

  EnvGuard::set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(config_dir(), fs::path("/home/h/.config/velnari-reraderavi"));
  EnvGuard::unset("XDG_CONFIG_HOME");
  EXPECT_EQ(config_dir(), fs::path("/home/h/.config/velnari-reraderavi"));

  EnvGuard::set("XDG_CONFIG_HOME", "relative/conf");
  EXPECT_EQ(config_dir(), fs::path("relative/conf/velnari-reraderavi"));

  EnvGuard::unset("XDG_CONFIG_HOME");
  EnvGuard::set("HOME", "");
  EXPECT_EQ(config_dir(), std::nullopt);
  EnvGuard::unset("HOME");
  EXPECT_EQ(config_dir(), std::nullopt);
}

// With no folder to write into, the save fails before any write, and its error formats to a fixed
// French text.
TEST(SavePreferences, WithoutConfigurationFolderFails) {
  EnvGuard guard{"XDG_CONFIG_HOME", "HOME"};
  EnvGuard::unset("XDG_CONFIG_HOME");
  EnvGuard::set("HOME", "");
  auto saved = save_preferences({2, true});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(format_preferences_error(saved.error()), "dossier de configuration introuvable");
}

// The folders a/b do not exist beforehand, so the save has to create the whole chain.
TEST(SavePreferences, WritesExactTextIntoNewFolders) {
  TempDir dir;
  EnvGuard guard{"XDG_CONFIG_HOME", "HOME"};
  EnvGuard::set("XDG_CONFIG_HOME", (dir / "a" / "b").string());
  ASSERT_TRUE(save_preferences({2, true}).has_value());
  const fs::path folder = dir.path() / "a" / "b" / "velnari-reraderavi";
  // Exact layout: two-space indent, theme before permanent_connection, and no trailing newline.
  EXPECT_EQ(read_text(folder / "preferences.json"), "{\n  \"theme\": 2,\n  \"permanent_connection\": true\n}");
  // Only the final file remains, so no temporary file is left behind after a successful save.
  EXPECT_EQ(list_names(folder), std::vector<std::string>{"preferences.json"});
  EXPECT_EQ(load_preferences(folder), (Preferences{2, true}));

  // A second save replaces the first file's content rather than adding to it.
  ASSERT_TRUE(save_preferences({0, false}).has_value());
  EXPECT_EQ(read_text(folder / "preferences.json"), "{\n  \"theme\": 0,\n  \"permanent_connection\": false\n}");
}

TEST(LoadPreferences, ReadsOrFallsBackToDefaults) {
  struct Case {
    const char* text;
    Preferences expected;
  };
  // Rules pinned here: a theme of 3 is kept but 7 or 4294967295 resets only the theme; a negative,
  // fractional, 2.0, too large, string or null theme, a non-boolean flag, a repeated known key,
  // trailing text, a second object, a non-object, an empty or cut-off text all reset both values;
  // unknown keys, even repeated, and trailing whitespace are ignored.
  const Case cases[] = {
      {R"({"theme": 1, "permanent_connection": true})", {1, true}},
      {R"({"permanent_connection": true})", {0, true}},
      {R"({"theme": 3})", {3, false}},
      {R"({})", {0, false}},
      {R"({"theme": 7, "permanent_connection": true})", {0, true}},
      {R"({"theme": 4294967295, "permanent_connection": true})", {0, true}},
      {R"({"theme": -1, "permanent_connection": true})", {0, false}},
      {R"({"theme": 2.5, "permanent_connection": true})", {0, false}},
      {R"({"theme": 2.0, "permanent_connection": true})", {0, false}},
      {R"({"theme": 4294967296, "permanent_connection": true})", {0, false}},
      {R"({"theme": "2", "permanent_connection": true})", {0, false}},
      {R"({"theme": null, "permanent_connection": true})", {0, false}},
      {R"({"theme": 2, "permanent_connection": 1})", {0, false}},
      {R"({"theme": 2, "theme": 2, "permanent_connection": true})", {0, false}},
      {R"({"theme": 2, "extra": [1, {"x": null}], "permanent_connection": true})", {2, true}},
      {R"({"extra": 1, "extra": 2, "theme": 1})", {1, false}},
      {"{\"theme\": 2}\n  ", {2, false}},
      {R"({"theme": 2} x)", {0, false}},
      {R"({"theme": 2}{})", {0, false}},
      {R"([2, true])", {0, false}},
      {"", {0, false}},
      {R"({"theme": 2, "perm)", {0, false}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The same file is overwritten for each case, so nothing from a previous case is left over.
    write_file(dir / "preferences.json", std::string_view(c.text));
    EXPECT_EQ(load_preferences(dir.path()), c.expected) << c.text;
  }
}

TEST(LoadPreferences, MissingFileOrFolderGivesDefaults) {
  TempDir dir;
  EXPECT_EQ(load_preferences(dir.path()), Preferences{});
  EXPECT_EQ(load_preferences(dir / "absent"), Preferences{});
  // Loading never creates the folder it was asked to read.
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

// Each failed write must leave the earlier preferences.json byte for byte as it was.
TEST(WritePreferencesFile, FailuresLeaveTheOldFile) {
  TempDir dir;
  ASSERT_TRUE(write_preferences_file(dir.path(), {1, true}).has_value());
  const std::string before = read_text(dir / "preferences.json");

  // The folder path is taken by a file: creating it fails.
  write_file(dir / "occupied", std::string_view("x"));
  auto blocked = write_preferences_file(dir / "occupied", {3, false});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_FALSE(blocked.error().message.empty());

  // A non-empty folder named preferences.json cannot be replaced by the rename.
  fs::create_directories(dir / "sub" / "preferences.json" / "inner");
  // The rename onto a non-empty folder fails. The listing afterwards shows that the temporary file
  // was removed, not left beside it.
  auto renamed = write_preferences_file(dir / "sub", {3, false});
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(list_names(dir / "sub"), std::vector<std::string>{"preferences.json"});
  EXPECT_TRUE(fs::is_directory(dir / "sub" / "preferences.json"));

  EXPECT_EQ(read_text(dir / "preferences.json"), before);
}

TEST(WritePreferencesFile, ReplacesAStaleTemporaryOfThisProcess) {
  TempDir dir;
  // The temporary name is preferences.json.<process id>.tmp, so a leftover from this same process
  // has exactly this name.
  const std::string temp = "preferences.json." + std::to_string(::getpid()) + ".tmp";
  write_file(dir / temp, std::string_view("stale"));
  ASSERT_TRUE(write_preferences_file(dir.path(), {3, false}).has_value());
  // The stale temporary is reused and renamed, so only preferences.json remains and it holds the
  // new values.
  EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"preferences.json"});
  EXPECT_EQ(load_preferences(dir.path()), (Preferences{3, false}));
}

}  // namespace
}  // namespace reraderavi
