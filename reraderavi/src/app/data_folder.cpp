/*
 * Picks the data folder from an environment lookup, then creates it and checks it before use;
 * choose_data_folder comes first and prepare_data_folder second. A folder in the shared temporary
 * folder must be a real directory of the effective user, already closed to group and others, or it
 * is refused. Any other folder may be a link; it is refused when another user owns it and is
 * closed with fchmod when it is open to others. window_title_for reads the same variable on its
 * own.
 */
#include "app/data_folder.hpp"

#include "velnari_commun/unicode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDataDirVariable = "VELNARI_RERADERAVI_DATA_DIR";

// An empty value counts as unset, so the next candidate is tried.
std::optional<std::string> non_empty(const EnvironmentLookup& environment, const char* name) {
  auto value = environment(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// Why the folder in the temporary folder cannot hold the user's data, or
// nothing when it can. `made_errno` is mkdir's error (0 when it made it).
std::optional<std::string> unsafe_reason(const fs::path& folder, int made_errno) {
  // O_NOFOLLOW makes opening a link fail; lstat then tells a link or a non-folder apart from a
  // plain failure.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int open_errno = errno;
    struct stat link {};
    if (::lstat(folder.c_str(), &link) == 0) {
      if (S_ISLNK(link.st_mode)) return "c'est un lien symbolique";
      if (!S_ISDIR(link.st_mode)) return "ce n'est pas un dossier";
    }
    // mkdir's error is preferred unless it is EEXIST, the usual case of a folder already there.
    // For example, mkdir failing with EACCES followed by open failing with ENOENT reports EACCES.
    const int cause = made_errno != 0 && made_errno != EEXIST ? made_errno : open_errno;
    return std::string("création impossible : ") + std::strerror(cause);
  }
  struct stat st {};
  const int stat_result = ::fstat(fd, &st);
  // errno is saved before close can overwrite it.
  const int stat_errno = errno;
  ::close(fd);
  if (stat_result != 0) return std::string("lecture impossible : ") + std::strerror(stat_errno);
  if (st.st_uid != ::geteuid()) return "il appartient à un autre utilisateur";
  const unsigned mode = st.st_mode & 07777u;
  // For example, mode 0750 has group bits set and is refused with "(droits 0750)"; this folder is
  // never changed, only checked.
  if ((mode & 077u) != 0) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    return std::string("il est ouvert au groupe ou aux autres utilisateurs (droits ") + octal + ")";
  }
  return std::nullopt;
}

std::string refusal(const fs::path& folder, const std::string& reason) {
  return "dossier de données refusé : « " + folder.string() + " » (" + reason + ")";
}

// A folder the user chose (or the default one) may be a link, but it must be
// the user's; the group and the others lose their access to it. Why it cannot
// hold the data, or nothing; a folder that cannot be opened is left to the
// lock that follows.
std::optional<std::string> close_to_others(const fs::path& folder) {
  // Without O_NOFOLLOW, a link to a folder is followed and accepted.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> reason;
  if (::fstat(fd, &st) != 0) {
    reason = std::string("lecture impossible : ") + std::strerror(errno);
  } else if (st.st_uid != ::geteuid()) {
    reason = "il appartient à un autre utilisateur";
  } else if ((st.st_mode & 077u) != 0 && ::fchmod(fd, st.st_mode & 0700u) != 0) {
    reason = std::string("il est ouvert au groupe ou aux autres utilisateurs et ne peut être fermé : ") +
             std::strerror(errno);
  }
  ::close(fd);
  return reason;
}

}  // namespace

EnvironmentLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

DataFolderChoice choose_data_folder(const EnvironmentLookup& environment) {
  // Used as given; the value is never treated as the temporary folder.
  if (auto value = non_empty(environment, kDataDirVariable)) return {fs::path(*value), false};
  if (auto xdg = non_empty(environment, "XDG_DATA_HOME"))
    return {fs::path(*xdg) / "velnari-reraderavi" / "donnees", false};
  if (auto home = non_empty(environment, "HOME"))
    return {fs::path(*home) / ".local" / "share" / "velnari-reraderavi" / "donnees", false};
  const auto tmpdir = environment("TMPDIR");
  // An empty TMPDIR is still taken, which makes the path relative.
  return {fs::path(tmpdir ? *tmpdir : std::string("/tmp")) / "velnari-messagerie-donnees", true};
}

std::optional<QString> window_title_for(const EnvironmentLookup& environment) {
  auto value = environment(kDataDirVariable);
  // A value that is not valid UTF-8 gives no title; an empty valid one still does.
  if (!value || !velnari_commun::utf8_code_points(*value)) return std::nullopt;
  return QStringLiteral("velnari-messagerie — ") + QString::fromStdString(*value);
}

std::expected<void, std::string> prepare_data_folder(const DataFolderChoice& choice) {
  const fs::path& folder = choice.path;
  if (const fs::path parent = folder.parent_path(); !parent.empty()) {
    std::error_code ignored;
    // Failures here are ignored; the mkdir below or the checks after it report them.
    fs::create_directories(parent, ignored);
  }
  // errno is read right after mkdir, before the next call can change it.
  const int made_errno = ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
  if (choice.in_shared_temporary_folder) {
    if (auto reason = unsafe_reason(folder, made_errno))
      return std::unexpected(refusal(folder, *reason) + " ; définissez VELNARI_RERADERAVI_DATA_DIR ou HOME");
    return {};
  }
  if (auto reason = close_to_others(folder)) return std::unexpected(refusal(folder, *reason));
  return {};
}

}  // namespace reraderavi::app
