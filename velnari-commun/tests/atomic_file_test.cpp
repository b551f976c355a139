#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace velnari_commun {
namespace {

namespace fs = std::filesystem;
using velnari_test_support::write_file;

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

// What someone else may leave where a regular file is expected. Each read
// ends at once: a pipe without a writer or a device would otherwise hold it,
// and /dev/zero would fill the memory.
TEST_F(AtomicFile, ReadRegularFileTakesOnlyRegularFilesWithinTheBound) {
  using Kind = ReadRegularFileError::Kind;
  constexpr std::uint64_t kMax = 1000;
  write_file(dir_ / "exact", std::string(kMax, 'a'));
  write_file(dir_ / "over", std::string(kMax + 1, 'b'));
  write_file(dir_ / "empty", "");
  fs::create_symlink(dir_ / "exact", dir_ / "link-to-file");
  fs::create_symlink("/dev/zero", dir_ / "link-to-zero");
  fs::create_directory(dir_ / "folder");
  velnari_test_support::make_fifo(dir_ / "fifo");
  const velnari_test_support::BoundSocket socket(dir_ / "socket");
  // Another account's file; the superuser opens it all the same.
  write_file(dir_ / "forbidden", "interdit");
  fs::permissions(dir_ / "forbidden", fs::perms::none);
  const std::optional<Kind> forbidden = ::geteuid() == 0 ? std::nullopt : std::optional(Kind::Denied);

  struct Case {
    fs::path path;
    std::optional<Kind> refused;  // none: read whole
    std::size_t size = 0;
  };
  const Case cases[] = {
      {dir_ / "exact", std::nullopt, kMax},      {dir_ / "empty", std::nullopt, 0},
      {dir_ / "over", Kind::TooLarge},           {dir_ / "link-to-file", Kind::NotRegular},
      {dir_ / "link-to-zero", Kind::NotRegular}, {"/dev/zero", Kind::NotRegular},
      {dir_ / "folder", Kind::NotRegular},       {dir_ / "fifo", Kind::NotRegular},
      {dir_ / "socket", Kind::NotRegular},       {dir_ / "absent", Kind::Io},
      {dir_ / "forbidden", forbidden, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto read = read_regular_file(c.path, kMax);
    if (!c.refused) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->size(), c.size);
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, *c.refused);
    EXPECT_EQ(read.error().not_found, c.path.filename() == "absent");
  }
  EXPECT_EQ(read_regular_file(dir_ / "exact", kMax).value(), std::string(kMax, 'a'));
}

// Another program's lease on the file holds every open that waits: the read
// fails at once instead, by path or through an open folder, and succeeds once
// the lease is given up.
TEST_F(AtomicFile, ReadRegularFileDoesNotWaitOnALease) {
  write_file(dir_ / "loue.enc", "contenu");
  velnari_test_support::LeasedFile lease(dir_ / "loue.enc");
  if (!lease.held()) GTEST_SKIP() << "no lease granted here";
  auto folder = OpenFolder::open(dir_);
  ASSERT_TRUE(folder.has_value());
  for (const auto& read : {read_regular_file(dir_ / "loue.enc", 100), read_regular_file_in(*folder, "loue.enc", 100)}) {
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, ReadRegularFileError::Kind::Io);
    EXPECT_EQ(read.error().message, std::strerror(EWOULDBLOCK));
    EXPECT_FALSE(read.error().not_found);
  }
  lease.release();
  EXPECT_EQ(read_regular_file_in(*folder, "loue.enc", 100).value(), "contenu");
}

// The size seen when the file is opened does not bound the read: the kernel's
// page map of this process is a regular file of size 0 whose content runs on
// for gigabytes, as a file growing while it is read would.
TEST(ReadRegularFile, AFileGrowingPastTheBoundWhileReadIsTooLarge) {
  const fs::path growing = "/proc/self/pagemap";
  struct stat st {};
  if (::stat(growing.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
    GTEST_SKIP() << "no page map to read here";
  // The map is read in whole entries of 8 bytes: max + 1 is a multiple of 8.
  for (std::uint64_t max : {std::uint64_t{7}, std::uint64_t{4095}, (std::uint64_t{1} << 20) - 1}) {
    auto read = read_regular_file(growing, max);
    ASSERT_FALSE(read.has_value()) << max;
    EXPECT_EQ(read.error().kind, ReadRegularFileError::Kind::TooLarge) << max;
  }
  // Within the bound it is read as it comes, whatever its size said.
  auto status = read_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->starts_with("Name:"));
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
