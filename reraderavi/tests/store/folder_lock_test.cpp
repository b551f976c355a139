// The data folder's lock: one holder per folder, in this process as in
// another, released with its holder and never handed to a child process.

#include "reraderavi/store/folder_lock.hpp"

#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>

extern char** environ;

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using velnari_test_support::TempDir;

TEST(DataFolderLock, OneHolderPerFolder) {
  TempDir data;
  TempDir beside;
  std::optional<DataFolderLock> first;
  {
    auto taken = DataFolderLock::take(data.path());
    ASSERT_TRUE(taken.has_value()) << format_data_folder_lock_error(taken.error());
    first.emplace(std::move(*taken));
  }
  struct stat st {};
  ASSERT_EQ(::stat((data / kDataFolderLockFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777u, 0600u);

  // A second open file description of the same file conflicts, even here.
  auto second = DataFolderLock::take(data.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, DataFolderLockError::Kind::AlreadyOpen);
  EXPECT_EQ(format_data_folder_lock_error(second.error()),
            "dossier de données déjà ouvert dans une autre fenêtre : « " + data.path().string() + " »");
  EXPECT_TRUE(DataFolderLock::take(beside.path()).has_value());

  // A moved lock is still held; its holder's end releases it.
  DataFolderLock moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(DataFolderLock::take(data.path()).has_value());
  { const DataFolderLock gone = std::move(moved); }
  EXPECT_TRUE(DataFolderLock::take(data.path()).has_value());
}

TEST(DataFolderLock, AFolderWhereNoLockCanBeMadeIsUnavailable) {
  TempDir dir;
  velnari_test_support::write_file(dir / "fichier", "x");
  const fs::path folder = dir / "fichier" / "donnees";
  auto taken = DataFolderLock::take(folder);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().kind, DataFolderLockError::Kind::Unavailable);
  EXPECT_EQ(format_data_folder_lock_error(taken.error()),
            "dossier de données inutilisable : « " + folder.string() + " » (verrou impossible : Not a directory)");
}

// A program the holder starts (a desktop dialog, say) must not keep the
// folder locked once the holder is gone.
TEST(DataFolderLock, AChildProcessDoesNotInheritIt) {
  TempDir data;
  std::optional<DataFolderLock> held;
  {
    auto taken = DataFolderLock::take(data.path());
    ASSERT_TRUE(taken.has_value());
    held.emplace(std::move(*taken));
  }
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "300";
  char* argv[] = {sleep_path, seconds, nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);

  held.reset();
  EXPECT_TRUE(DataFolderLock::take(data.path()).has_value());

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace reraderavi
