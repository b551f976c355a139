/*
 * Tests the atomic file helpers, the temporary file they build on, and the rules that name that
 * file. The C functions defined next replace the system's rename, renameat and fsync in this
 * binary. Each call the library makes therefore reaches velnari_test_support, and a DiskEventLog
 * made after setup records only the calls of the step under test. Each replacement route must
 * flush the file, rename it over the target, then flush the folder, and must leave nothing else
 * behind. Other tests check name drawing, permissions, the longest names, failed renames and
 * single ownership across moves.
 */
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_commun/temp_file.hpp"
#include "velnari_commun/unicode.hpp"
#include "velnari_test_support/disk_events.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Both rename forms are replaced, so the log sees a rename whichever call a route makes.
extern "C" int rename(const char* from, const char* to) { return velnari_test_support::rename_then_log(from, to); }
extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  return velnari_test_support::renameat_then_log(from_folder, from, to_folder, to);
}
extern "C" int fsync(int fd) { return velnari_test_support::fsync_then_log(fd); }

namespace velnari_commun {
namespace {

namespace fs = std::filesystem;
using velnari_test_support::DiskEvent;
using velnari_test_support::DiskEventLog;
using velnari_test_support::list_names;
using velnari_test_support::read_file;
using velnari_test_support::TempDir;

// Returns only the permission bits, or 0 when stat fails; a file whose bits are all clear also
// gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// One way to replace a file: name labels failures, and replace returns true only when the whole
// replacement succeeded.
struct Replacement {
  const char* name;
  std::function<bool(const fs::path& target)> replace;
};

// The new bytes reach the disk, then the rename, then the folder that holds the
// new name: without the last flush a power cut may still undo the rename.
TEST(TempFile, EveryReplacementFlushesTheFileThenRenamesThenFlushesTheFolder) {
  // Five routes share one expected sequence: three events, the temporary's flush, the rename and
  // the folder flush.
  const Replacement replacements[] = {
      {"replace_file_atomically",
       [](const fs::path& t) { return replace_file_atomically(t, as_bytes("new")).has_value(); }},
      {"named temporary",
       [](const fs::path& t) { return replace_file_atomically(t, as_bytes("new"), 0600, "t.tmp").has_value(); }},
      {"staged file",
       [](const fs::path& t) {
         auto staged = StagedFile::stage(t, as_bytes("new"));
         return staged && staged->commit().has_value();
       }},
      {"temporary file",
       [](const fs::path& t) {
         auto temp = TempFile::create_beside(t);
         return temp && temp->write(as_bytes("new")) && temp->rename_over(t);
       }},
      {"file of an open folder",
       [](const fs::path& t) {
         auto folder = OpenFolder::open(t.parent_path());
         return folder && replace_file_in(*folder, t.filename().string(), as_bytes("new")).has_value();
       }},
  };
  for (const auto& r : replacements) {
    TempDir dir;
    // Flush events are compared against the canonical folder, while the rename event is compared
    // with dir / "target" as built.
    const fs::path folder = fs::canonical(dir.path());
    velnari_test_support::write_file(dir / "target", "old");
    // Made after the old file is written, so the setup write adds no event to the count of three.
    DiskEventLog log;
    ASSERT_TRUE(r.replace(dir / "target")) << r.name;
    const auto events = log.events();
    ASSERT_EQ(events.size(), 3u) << r.name;
    EXPECT_EQ(events[0].kind, DiskEvent::Kind::Flush) << r.name;
    // The temporary's name is not fixed, so only its folder is checked.
    EXPECT_EQ(events[0].path.parent_path(), folder) << r.name;
    EXPECT_EQ(events[1], (DiskEvent{DiskEvent::Kind::Rename, dir / "target"})) << r.name;
    EXPECT_EQ(events[2], (DiskEvent{DiskEvent::Kind::Flush, folder})) << r.name;
    EXPECT_EQ(read_file(dir / "target"), std::vector<std::uint8_t>({'n', 'e', 'w'})) << r.name;
    // A single name proves the temporary did not outlive the replacement.
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"target"}) << r.name;
  }
}

// A scratch output reaches its name with nothing flushed, file or folder; a
// failed move removes it like a failed rename.
TEST(TempFile, MoveOverRenamesWithoutAnyFlush) {
  struct Case {
    const char* name;
    bool target_is_busy_folder;
    bool moved;
  };
  // A non-empty folder cannot be renamed over, so the second case makes move_over fail and checks
  // that the temporary is gone anyway.
  const Case cases[] = {{"over a file", false, true}, {"over a non-empty folder", true, false}};
  for (const auto& c : cases) {
    TempDir dir;
    if (c.target_is_busy_folder)
      fs::create_directories(dir / "target" / "inner");
    else
      velnari_test_support::write_file(dir / "target", "old");
    auto temp = TempFile::create_beside(dir / "target");
    ASSERT_TRUE(temp.has_value()) << c.name;
    ASSERT_TRUE(temp->write(as_bytes("new")).has_value()) << c.name;
    DiskEventLog log;
    EXPECT_EQ(temp->move_over(dir / "target").has_value(), c.moved) << c.name;
    const std::vector<DiskEvent> renamed{{DiskEvent::Kind::Rename, dir / "target"}};
    EXPECT_EQ(log.events(), c.moved ? renamed : std::vector<DiskEvent>{}) << c.name;  // a failed rename is not logged
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"target"}) << c.name;
    if (c.moved) {
      EXPECT_EQ(read_file(dir / "target"), std::vector<std::uint8_t>({'n', 'e', 'w'})) << c.name;
    }
    // After a success or a failure the object owns no file, so a second move reports ENOENT.
    EXPECT_EQ(temp->move_over(dir / "target").error(), ENOENT) << c.name;
  }
}

TEST(TempFile, FailedRenameRemovesTheFileAndFlushesNoFolder) {
  TempDir dir;
  fs::create_directories(dir / "busy" / "inner");  // a non-empty folder cannot be renamed over
  auto temp = TempFile::create_beside(dir / "busy");
  ASSERT_TRUE(temp.has_value());
  ASSERT_TRUE(temp->write(as_bytes("x")).has_value());
  DiskEventLog log;
  auto renamed = temp->rename_over(dir / "busy");
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(log.events().size(), 1u);  // the file's own flush only
  EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"busy"});
  // The failed rename also gave up the file, so a retry finds nothing to rename.
  EXPECT_EQ(temp->rename_over(dir / "busy").error(), ENOENT);
}

TEST(TempFile, NamesAreDrawnUntilOneIsFreeAndFilesArePrivate) {
  TempDir dir;
  velnari_test_support::write_file(dir / "taken", "x");
  std::vector<std::string> names = {"taken", "taken", "free"};
  std::size_t drawn = 0;
  // The generator yields taken, taken, free: both taken names are skipped and the third draw is
  // used.
  auto temp = TempFile::create(dir.path(), [&] { return names.at(drawn++); });
  ASSERT_TRUE(temp.has_value());
  EXPECT_EQ(temp->path(), dir / "free");
  EXPECT_EQ(mode_of(dir / "free"), 0600u);

  drawn = 0;
  // Every draw collides, so create stops after 16 draws and reports EEXIST from the last one.
  auto none = TempFile::create(dir.path(), [&] { return ++drawn, std::string("taken"); });
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), EEXIST);
  EXPECT_EQ(drawn, 16u);

  auto beside = TempFile::create_beside(dir / "servers.enc", 0644);
  ASSERT_TRUE(beside.has_value());
  const std::string name = beside->path().filename().string();
  EXPECT_TRUE(name.starts_with(".servers.enc.tmp-")) << name;
  // The name is "." + target + ".tmp-" followed by 16 characters.
  EXPECT_EQ(name.size(), std::string(".servers.enc.tmp-").size() + 16);
  // Only the owner's read and write bits are required here, whatever else the mode holds.
  EXPECT_EQ(mode_of(beside->path()) & 0600, 0600u);

  // A file left under a fixed name by an earlier crash is replaced, not kept.
  velnari_test_support::write_file(dir / "fixed.tmp", "stale");
  // A name fixed by the caller is reused even when taken, and the stale content is dropped.
  auto named = TempFile::create_named(dir.path(), "fixed.tmp");
  ASSERT_TRUE(named.has_value());
  EXPECT_TRUE(read_file(dir / "fixed.tmp").empty());
}

TEST(TempFile, TheNamesItDrawsAreKnownAgainWithTheirTarget) {
  TempDir dir;
  for (const char* target : {"servers.enc", "a", "x.tmp-0123456789abcdef", ".cache"}) {
    auto temp = TempFile::create_beside(dir / target);
    ASSERT_TRUE(temp.has_value()) << target;
    // Each target round-trips, including one that itself ends like a temporary name, so the parse
    // strips only the final suffix.
    EXPECT_EQ(temp_file_target(temp->path().filename().string()), std::optional<std::string_view>(target));
  }
  for (std::string_view name : {"servers.enc.tmp-0123456789abcdef",    // not hidden
                                ".servers.enc.tmp-0123456789abcde",    // 15 digits
                                ".servers.enc.tmp-0123456789abcdef0",  // 17
                                ".servers.enc.tmp-0123456789ABCDEF",   // capitals
                                ".servers.enc.tmp-0123456789abcdeg", ".servers.enc-0123456789abcdef",
                                "..tmp-0123456789abcdef",  // no target
                                ".tmp-0123456789abcdef", "", ".velnari-aes-tmp-0123456789abcdef"})
    EXPECT_EQ(temp_file_target(name), std::nullopt) << name;
}

// A target whose name fills the file system's limit: the temporary beside it
// keeps the start of that name, never half a character, and is still known.
TEST(TempFile, ATargetWithTheLongestNameIsReplacedToo) {
  struct Case {
    const char* what;
    std::string target;
  };
  std::string letters;
  while (letters.size() + 3 <= kMaxFileNameBytes) letters += "ക";
  // Bytes the hidden temporary name adds around its target: 1 for the dot, 5 for ".tmp-" and 16
  // for the suffix, 22 in all.
  const std::size_t hidden_extra = std::string_view(".").size() + std::string_view(".tmp-").size() + 16;
  // The third target is kMaxFileNameBytes - 21 bytes long, so its full temporary name would be
  // exactly one byte over the limit.
  const Case cases[] = {
      {"ASCII", std::string(kMaxFileNameBytes, 'a')},
      {"three-byte letters", letters},
      {"the shortest name that has to be cut", std::string(kMaxFileNameBytes - hidden_extra + 1, 'a')},
  };
  for (const Case& c : cases) {
    ASSERT_LE(c.target.size(), kMaxFileNameBytes) << c.what;
    TempDir dir;
    const fs::path target = dir / c.target;
    {
      auto temp = TempFile::create_beside(target);
      ASSERT_TRUE(temp.has_value()) << c.what << ": " << std::strerror(temp.error());
      const std::string name = temp->path().filename().string();
      EXPECT_LE(name.size(), kMaxFileNameBytes) << c.what;
      EXPECT_TRUE(utf8_code_points(name).has_value()) << c.what;
      const auto stands_for = temp_file_target(name);
      ASSERT_TRUE(stands_for.has_value()) << c.what;
      EXPECT_FALSE(stands_for->empty()) << c.what;
      // The cut keeps a non-empty start of the target, and the result is still valid UTF-8 and
      // within the limit.
      EXPECT_TRUE(c.target.starts_with(*stands_for)) << c.what;
    }

    // All three routes must accept the longest target; the last one's content and a lone name show
    // that no temporary was left.
    ASSERT_TRUE(replace_file_atomically(target, as_bytes("un"))) << c.what;
    auto staged = StagedFile::stage(target, as_bytes("deux"));
    ASSERT_TRUE(staged && staged->commit()) << c.what;
    auto folder = OpenFolder::open(dir.path());
    ASSERT_TRUE(folder && replace_file_in(*folder, c.target, as_bytes("trois"))) << c.what;
    EXPECT_EQ(read_file(target), std::vector<std::uint8_t>({'t', 'r', 'o', 'i', 's'})) << c.what;
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{c.target}) << c.what;
  }
}

TEST(TempFile, ADroppedFileIsRemovedAndAMovedOneHasOneOwner) {
  TempDir dir;
  {
    auto temp = TempFile::create_beside(dir / "a");
    ASSERT_TRUE(temp.has_value());
    TempFile moved = std::move(*temp);
    // A moved-from TempFile holds no descriptor, so its destructor has nothing to remove.
    EXPECT_EQ(temp->fd(), -1);
    EXPECT_EQ(list_names(dir.path()).size(), 1u);
    TempFile other = std::move(*TempFile::create_beside(dir / "b"));
    other = std::move(moved);  // the file other held goes at once
    EXPECT_EQ(list_names(dir.path()).size(), 1u);
  }
  // Leaving the scope removed the one file that was still owned.
  EXPECT_TRUE(list_names(dir.path()).empty());
}

}  // namespace
}  // namespace velnari_commun
