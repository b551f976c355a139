/*
 * Tests StagedFile. stage writes the new content to a temporary file in the target's folder and
 * leaves the target untouched until commit puts that content in place. A stage that is dropped, or
 * whose commit fails, leaves no temporary behind. Commit succeeds only once, and a moved-from
 * stage cannot commit. entries() counts the test folder's contents to show temporaries appearing
 * and disappearing.
 */
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace velnari_commun {
namespace {

namespace fs = std::filesystem;

class StagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velnari-staged-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Counts every entry in the test folder, temporaries included.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(StagedFileTest, NothingChangesBeforeCommit) {
  ASSERT_TRUE(replace_file_atomically(dir_ / "a", as_bytes("old a")).has_value());
  auto a = StagedFile::stage(dir_ / "a", as_bytes("new a"));
  auto b = StagedFile::stage(dir_ / "b", as_bytes("new b"));
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(read_whole_file(dir_ / "a").value(), "old a");
  // b does not exist until its stage is committed.
  EXPECT_FALSE(fs::exists(dir_ / "b"));
  ASSERT_TRUE(a->commit().has_value());
  ASSERT_TRUE(b->commit().has_value());
  EXPECT_EQ(read_whole_file(dir_ / "a").value(), "new a");
  EXPECT_EQ(read_whole_file(dir_ / "b").value(), "new b");
  EXPECT_EQ(entries(), 2u);
  // A second commit of the same stage fails.
  EXPECT_FALSE(a->commit().has_value());
}

TEST_F(StagedFileTest, DroppedOrFailedStagesLeaveNoTemporaryFile) {
  ASSERT_TRUE(replace_file_atomically(dir_ / "a", as_bytes("old")).has_value());
  {
    auto dropped = StagedFile::stage(dir_ / "a", as_bytes("never"));
    ASSERT_TRUE(dropped.has_value());
    // Two entries, a and the staged temporary; leaving the scope drops the stage and removes its
    // temporary.
    EXPECT_EQ(entries(), 2u);
  }
  EXPECT_EQ(entries(), 1u);

  fs::create_directories(dir_ / "busy" / "inner");
  // Staging succeeds against a path that is a non-empty folder; only commit fails. The folder and
  // its content are left, and the two remaining entries are a and busy.
  auto blocked = StagedFile::stage(dir_ / "busy", as_bytes("x"));
  ASSERT_TRUE(blocked.has_value());
  EXPECT_FALSE(blocked->commit().has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "busy" / "inner"));
  EXPECT_EQ(entries(), 2u);

  // A stage whose folder does not exist fails at once, and a is still unchanged.
  EXPECT_FALSE(StagedFile::stage(dir_ / "missing" / "x", as_bytes("x")).has_value());
  EXPECT_EQ(read_whole_file(dir_ / "a").value(), "old");
}

TEST_F(StagedFileTest, MovedStageKeepsOneOwner) {
  auto first = StagedFile::stage(dir_ / "a", as_bytes("one"));
  ASSERT_TRUE(first.has_value());
  StagedFile moved = std::move(*first);
  // The moved-from stage refuses to commit, so only the moved stage owns the temporary and puts it
  // in place.
  EXPECT_FALSE(first->commit().has_value());
  ASSERT_TRUE(moved.commit().has_value());
  EXPECT_EQ(read_whole_file(dir_ / "a").value(), "one");
  // Only a remains, since the moved stage's temporary became it.
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace velnari_commun
