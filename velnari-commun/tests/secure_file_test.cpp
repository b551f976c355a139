/*
 * Tests write_new_private_file and read_whole_file_secure, each test in its own fresh temporary
 * folder. A new file gets mode 0600 and reads back whole, an existing file is refused and left as
 * it was, and empty, missing and unreachable paths each give the expected result.
 */
#include "velnari_commun/secure_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velnari_commun {
namespace {

namespace fs = std::filesystem;

class SecureFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place and creates the folder, so the pattern string becomes
    // that folder's path; TearDown removes it with everything inside.
    std::string pattern = (fs::temp_directory_path() / "velnari-secure-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SecureFile, NewFileIsPrivateAndReadsBack) {
  const fs::path file = dir_ / "plain.tmp";
  std::string big(100000, 'x');
  // One byte changed deep inside 100,000 shows that the whole content survives the round trip, not
  // just its length or its start.
  big[54321] = 'y';
  ASSERT_TRUE(write_new_private_file(file, as_bytes(big)).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = read_whole_file_secure(file);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(as_text(*back), big);
}

TEST_F(SecureFile, RefusesAnExistingFileAndLeavesIt) {
  const fs::path file = dir_ / "plain.tmp";
  ASSERT_TRUE(write_new_private_file(file, as_bytes("first")).has_value());
  auto again = write_new_private_file(file, as_bytes("second"));
  ASSERT_FALSE(again.has_value());
  // The existing file's content stays "first", as the read below confirms.
  EXPECT_EQ(again.error(), "File exists");
  EXPECT_EQ(as_text(read_whole_file_secure(file).value()), "first");
}

TEST_F(SecureFile, EmptyAndMissingFiles) {
  const fs::path file = dir_ / "empty.tmp";
  ASSERT_TRUE(write_new_private_file(file, {}).has_value());
  EXPECT_TRUE(read_whole_file_secure(file).value().empty());
  auto missing = read_whole_file_secure(dir_ / "absent");
  ASSERT_FALSE(missing.has_value());
  // A missing file is marked with not_found, setting it apart from other read failures.
  EXPECT_TRUE(missing.error().not_found);
  // A missing parent folder makes the write fail.
  auto folder = write_new_private_file(dir_ / "no-such-folder" / "x", as_bytes("x"));
  EXPECT_FALSE(folder.has_value());
}

}  // namespace
}  // namespace velnari_commun
