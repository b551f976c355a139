/*
 * Writes and reads RSA-sealed files for a server's message store, passing the plaintext through a
 * staging file in that server's "tmp" folder. write_sealed_file puts the plaintext in a new
 * private staging file and has the envelope library seal it to the destination for the given
 * recipient keys. open_sealed_file has the library open a sealed source into a staging file, then
 * reads it back as secure bytes. All paths are derived from server_dir, so a server identifier it
 * refuses gives an error before anything is created. reset_tmp_dir empties the staging folder,
 * which is where any staging file that StagingFile could not unlink remains.
 */
#include "reraderavi/store/sealed_file.hpp"

#include "reraderavi/store/ids.hpp"
#include "reraderavi/store/paths.hpp"
#include "rsa_enveloppe/envelope.hpp"
#include "velnari_commun/secure_file.hpp"

#include <unistd.h>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;

// The staging file is removed on every path; a failure to remove it is left to
// the start-up reset.
class StagingFile {
 public:
  // Owns one staging path; it is not copyable, so exactly one destructor unlinks the path.
  explicit StagingFile(fs::path path) : path_(std::move(path)) {}
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;
  // The result of unlink is ignored, so a destructor never fails; the destructor runs on every
  // return from the enclosing function, including error returns.
  ~StagingFile() { ::unlink(path_.c_str()); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Creates the staging folder if needed and returns a fresh file name in it (new_local_id plus
// ".tmp"); the file itself is not created here.
MessageResult<fs::path> prepare_staging_path(const fs::path& data_folder, std::string_view server_id) {
  auto folder = staging_dir(data_folder, server_id);
  if (!folder) return std::unexpected(folder.error());
  if (auto made = create_folders(*folder); !made) return std::unexpected(MessageError::io(made.error()));
  return *folder / (new_local_id() + ".tmp");
}

}  // namespace

MessageResult<fs::path> messages_dir(const fs::path& data_folder, std::string_view server_id) {
  auto folder = server_dir(data_folder, server_id);
  // Every server_dir failure is reported the same way, as an invalid server identifier.
  if (!folder) return std::unexpected(MessageError::invalid_server_id());
  return *folder / "reraderavi";
}

MessageResult<fs::path> thread_file_path(const fs::path& data_folder, std::string_view server_id,
                                         std::string_view thread_id) {
  auto folder = messages_dir(data_folder, server_id);
  if (!folder) return std::unexpected(folder.error());
  // No thread is made under another name: "../x" names no thread.
  if (!is_valid_local_id(thread_id)) return std::unexpected(MessageError::of(MessageError::Kind::ThreadNotFound));
  // For thread "abc" this gives <server folder>/reraderavi/threads/abc.enc.
  return *folder / "threads" / (std::string(thread_id) + ".enc");
}

MessageResult<fs::path> staging_dir(const fs::path& data_folder, std::string_view server_id) {
  auto folder = messages_dir(data_folder, server_id);
  if (!folder) return std::unexpected(folder.error());
  return *folder / "tmp";
}

MessageResult<void> write_sealed_file(const fs::path& data_folder, std::string_view server_id,
                                      std::span<const std::uint8_t> plaintext, const fs::path& destination,
                                      std::span<const rsa_core::RsaPublicKey> recipients) {
  // The staging folder first: a refused server identifier creates nothing.
  auto path = prepare_staging_path(data_folder, server_id);
  if (!path) return std::unexpected(path.error());
  // The destination's parent folders are created before any plaintext is written, so a failure
  // here leaves no staging file behind.
  if (destination.has_parent_path()) {
    if (auto made = create_folders(destination.parent_path()); !made)
      return std::unexpected(MessageError::io(made.error()));
  }
  if (auto written = velnari_commun::write_new_private_file(*path, plaintext); !written)
    return std::unexpected(MessageError::io(written.error()));
  // From here on, the staging copy of the plaintext is unlinked whether sealing succeeds or fails.
  StagingFile staging(std::move(*path));
  auto sealed = rsa_enveloppe::seal_for_recipients(staging.path(), destination, recipients);
  if (!sealed) return std::unexpected(MessageError::from_envelope(sealed.error()));
  return {};
}

MessageResult<velnari_commun::SecureBytes> open_sealed_file(const fs::path& data_folder, std::string_view server_id,
                                                            const fs::path& source,
                                                            const rsa_core::RsaPrivateKey& private_key) {
  auto path = prepare_staging_path(data_folder, server_id);
  if (!path) return std::unexpected(path.error());
  // The guard exists before the envelope is opened, so a partly written output is also removed on
  // failure.
  StagingFile staging(std::move(*path));
  auto opened = rsa_enveloppe::open_for_recipient(source, staging.path(), private_key);
  if (!opened) return std::unexpected(MessageError::from_envelope(opened.error()));
  // The read happens before the guard's destructor unlinks the file.
  auto bytes = velnari_commun::read_whole_file_secure(staging.path());
  if (!bytes) return std::unexpected(MessageError::io(bytes.error().message));
  return std::move(*bytes);
}

void reset_tmp_dir(const fs::path& data_folder, std::string_view server_id) {
  auto folder = staging_dir(data_folder, server_id);
  if (!folder) return;
  // Errors are ignored: the folder is removed with its contents and created again empty.
  std::error_code ignored;
  fs::remove_all(*folder, ignored);
  fs::create_directories(*folder, ignored);
}

}  // namespace reraderavi
