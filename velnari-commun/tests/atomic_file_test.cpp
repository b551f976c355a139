#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace velnari_commun {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velnari-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AtomicFile, ReplacesAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "servers.enc";
  ASSERT_TRUE(replace_file_atomically(target, as_bytes("old")).has_value());
  ASSERT_TRUE(replace_file_atomically(target, as_bytes("new content")).has_value());
  EXPECT_EQ(read_whole_file(target).value(), "new content");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFile, NamedTemporaryIsReplacedToo) {
  const fs::path target = dir_ / "preferences.json";
  ASSERT_TRUE(replace_file_atomically(target, as_bytes("stale"), 0644, "preferences.json.tmp.1").has_value());
  std::FILE* f = std::fopen((dir_ / "preferences.json.tmp.2").c_str(), "w");
  std::fclose(f);
  ASSERT_TRUE(replace_file_atomically(target, as_bytes("{}"), 0644, "preferences.json.tmp.2").has_value());
  EXPECT_EQ(read_whole_file(target).value(), "{}");
  EXPECT_FALSE(fs::exists(dir_ / "preferences.json.tmp.2"));
}

TEST_F(AtomicFile, FailureKeepsTheOldFile) {
  const fs::path target = dir_ / "missing-folder" / "x";
  auto r = replace_file_atomically(target, as_bytes("x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());

  const fs::path existing = dir_ / "keep";
  ASSERT_TRUE(replace_file_atomically(existing, as_bytes("old")).has_value());
  fs::create_directory(dir_ / "blocked");
  // Renaming a file over a non-empty folder fails: the folder must survive untouched.
  std::FILE* f = std::fopen((dir_ / "blocked" / "inner").c_str(), "w");
  std::fclose(f);
  EXPECT_FALSE(replace_file_atomically(dir_ / "blocked", as_bytes("new")).has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "blocked"));
  EXPECT_EQ(read_whole_file(existing).value(), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(AtomicFile, ReadReportsMissingFiles) {
  auto r = read_whole_file(dir_ / "absent");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().not_found);
}

// A pipe takes far less than 1 MiB per write, so the loop must go on after short writes.
TEST(WriteAll, WritesEverythingThroughShortWritesAndReportsErrors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<std::uint8_t> sent(1 << 20);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> received;
  std::thread reader([&] {
    std::uint8_t buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) received.insert(received.end(), buf, buf + n);
  });
  const bool ok = write_all(fds[1], sent);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(ok);
  EXPECT_EQ(received, sent);

  errno = 0;
  EXPECT_FALSE(write_all(-1, as_bytes("x")));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(write_all(-1, {}));
}

}  // namespace
}  // namespace velnari_commun
