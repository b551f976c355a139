/*
 * Tests OpenFolder. open refuses a link, a broken link, a regular file and a missing name, each
 * with its matching errno, while open_or_create makes only a missing folder. An opened folder is
 * then used directly: for_each_entry lists its entries with each one's own type and stops when the
 * callback returns false. read_regular_file_in and replace_file_in also work inside it. The last
 * test shows that renaming the folder and putting a link under its old name afterwards changes
 * none of this.
 */
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/open_folder.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velnari_commun {
namespace {

namespace fs = std::filesystem;
using velnari_test_support::list_names;
using velnari_test_support::read_file;
using velnari_test_support::TempDir;
using velnari_test_support::write_file;

TEST(OpenFolder, OpensAFolderItselfAndNeverThroughALink) {
  TempDir dir;
  fs::create_directory(dir / "dossier");
  fs::create_directory(dir / "ailleurs");
  // "lien" points at a real folder and "lien-brise" at a name never made, so both check that a
  // link is refused rather than followed.
  fs::create_directory_symlink(dir / "ailleurs", dir / "lien");
  fs::create_directory_symlink(dir / "nulle-part", dir / "lien-brise");
  write_file(dir / "fichier", "x");
  struct Case {
    const char* name;
    int error;  // 0: opened
  };
  const Case cases[] = {
      {"dossier", 0}, {"lien", ELOOP}, {"lien-brise", ELOOP}, {"fichier", ENOTDIR}, {"absent", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = OpenFolder::open(dir / c.name);
    EXPECT_EQ(opened ? 0 : opened.error(), c.error);
    auto made = OpenFolder::open_or_create(dir / c.name);
    // Only a missing folder is made; a broken link is not made good through.
    const int made_error = c.error == ENOENT ? 0 : c.error;
    EXPECT_EQ(made ? 0 : made.error(), made_error);
  }
  // After the loop only "absent" was created. "nulle-part" was not made through the broken link,
  // and nothing appeared in "ailleurs" through "lien".
  EXPECT_TRUE(fs::is_directory(dir / "absent"));
  EXPECT_FALSE(fs::exists(dir / "nulle-part"));
  EXPECT_TRUE(list_names(dir / "ailleurs").empty());
  // Made with 0777 before the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "absent").c_str(), &st), 0);
  // For example, a mask of 022 expects 0755.
  EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);
}

TEST(OpenFolder, ListsEveryEntryWithItsOwnTypeUntilAskedToStop) {
  TempDir dir;
  const fs::path folder = dir / "dossier";
  fs::create_directory(folder);
  write_file(folder / "fichier", "x");
  fs::create_directory(folder / "sous-dossier");
  fs::create_symlink(folder / "fichier", folder / "lien");
  // A fifo and a bound socket add the two special types a listing must report alongside a file, a
  // folder and a link.
  velnari_test_support::make_fifo(folder / "tube");
  const velnari_test_support::BoundSocket socket(folder / "socket");
  auto opened = OpenFolder::open(folder);
  ASSERT_TRUE(opened.has_value());
  std::map<std::string, std::optional<fs::file_type>> seen;
  ASSERT_TRUE(for_each_entry(*opened, [&](const FolderEntry& entry) {
                // type() is the entry's own type, so "lien" reports symlink rather than the type
                // of the file it points to.
                seen[std::string(entry.name())] = entry.type();
                return true;
              }).has_value());
  // The expected map has no "." or ".." entries, so the listing must leave those out.
  const std::map<std::string, std::optional<fs::file_type>> expected = {{"fichier", fs::file_type::regular},
                                                                        {"lien", fs::file_type::symlink},
                                                                        {"socket", fs::file_type::socket},
                                                                        {"sous-dossier", fs::file_type::directory},
                                                                        {"tube", fs::file_type::fifo}};
  EXPECT_EQ(seen, expected);

  // From the start again at each listing, and no further than asked.
  for (int round = 0; round < 2; ++round) {
    int visited = 0;
    // The callback returns false on its second call, so exactly two entries are visited. The
    // second round also reaching two shows that each listing restarts from the beginning.
    ASSERT_TRUE(for_each_entry(*opened, [&](const FolderEntry&) { return ++visited < 2; }).has_value());
    EXPECT_EQ(visited, 2);
  }
}

// The folder is named once: whatever takes its name afterwards, a link to
// another folder say, is neither listed, read nor written through it.
TEST(OpenFolder, WhatTakesItsNameAfterTheOpeningChangesNothing) {
  TempDir dir;
  fs::create_directory(dir / "partage");
  fs::create_directory(dir / "ailleurs");
  write_file(dir / "partage" / "a.enc", "du partage");
  write_file(dir / "ailleurs" / "a.enc", "d'ailleurs");
  auto opened = OpenFolder::open(dir / "partage");
  ASSERT_TRUE(opened.has_value());
  // The opened folder is renamed away, and a link to "ailleurs" takes its old name.
  fs::rename(dir / "partage", dir / "ancien");
  fs::create_directory_symlink(dir / "ailleurs", dir / "partage");

  std::vector<std::string> names;
  ASSERT_TRUE(for_each_entry(*opened, [&](const FolderEntry& entry) {
                names.emplace_back(entry.name());
                return true;
              }).has_value());
  EXPECT_EQ(names, std::vector<std::string>{"a.enc"});
  // Reading through the opened folder still gives the original folder's content, not the other
  // folder's.
  EXPECT_EQ(read_regular_file_in(*opened, "a.enc", 100).value(), "du partage");
  // b.enc is created with mode 0644 in the renamed folder "ancien", and nothing is added to
  // "ailleurs".
  ASSERT_TRUE(replace_file_in(*opened, "b.enc", as_bytes("nouveau"), 0644).has_value());
  EXPECT_EQ(list_names(dir / "ancien"), (std::vector<std::string>{"a.enc", "b.enc"}));
  EXPECT_EQ(list_names(dir / "ailleurs"), std::vector<std::string>{"a.enc"});
  struct stat st {};
  ASSERT_EQ(::stat((dir / "ancien" / "b.enc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // 7 bytes is the length of "nouveau".
  EXPECT_EQ(read_file(dir / "ancien" / "b.enc").size(), 7u);
}

}  // namespace
}  // namespace velnari_commun
