#include "reraderavi/session/local_folder_transport.hpp"

#include "reraderavi/store/conversations/message.hpp"
#include "reraderavi/store/ids.hpp"
#include "reraderavi/store/paths.hpp"
#include "reraderavi_protocole/wire/ids.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/temp_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <queue>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using velnari_commun::FolderEntry;
using velnari_commun::OpenFolder;
using Kind = MessageTransportError::Kind;

MessageTransportError io_error(int err) { return MessageTransportError::io(std::strerror(err)); }

// A folder of the share that cannot be opened: a link is refused by name.
MessageTransportError folder_error(int err, const fs::path& folder) {
  if (err == ELOOP) return MessageTransportError{Kind::LinkedFolder, folder.filename().string()};
  return io_error(err);
}

// A deposit stopped part-way leaves its hidden temporary file, which no relay
// takes. One untouched for this long is no longer being written, by this
// program or by another one depositing for the same account.
constexpr auto kStaleTemporaryAge = std::chrono::hours(1);

// Only the temporaries of deposits ("." + <name>.enc + ".tmp-" + 16 hex), only
// regular files, only in the folder this transport writes. Failures are ignored.
void remove_stale_temporaries(const OpenFolder& outgoing) {
  const auto now = std::chrono::system_clock::now();
  std::uint32_t examined = 0;
  (void)velnari_commun::for_each_entry(outgoing, [&](const FolderEntry& entry) {
    if (++examined > kMaxExaminedEntries) return false;
    const auto target = velnari_commun::temp_file_target(entry.name());
    if (!target || !target->ends_with(".enc")) return true;
    const std::string name(entry.name());
    struct stat st {};
    if (::fstatat(outgoing.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return true;
    const auto written = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (now - written >= kStaleTemporaryAge) ::unlinkat(outgoing.fd(), name.c_str(), 0);
    return true;
  });
}

// The name of a listed file, when it is one of `folder`'s.
std::optional<std::string> name_in(const fs::path& folder, const WaitingMessage& message) {
  const auto* file = std::get_if<WaitingFile>(&message);
  if (!file || file->path.parent_path() != folder || !file->path.has_filename()) return std::nullopt;
  return file->path.filename().string();
}

}  // namespace

std::optional<std::array<std::uint8_t, 16>> parse_server_user_id(std::string_view server_user_id) {
  std::string lowered(server_user_id);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return reraderavi_protocole::wire::id_from_uuid_text(lowered);
}

LocalFolderTransport::LocalFolderTransport(fs::path folder, std::string user_id)
    : folder_(std::move(folder)), user_id_(std::move(user_id)) {}

TransportResult<std::unique_ptr<LocalFolderTransport>> LocalFolderTransport::create(fs::path folder,
                                                                                    std::string user_id) {
  if (!parse_server_user_id(user_id))
    return std::unexpected(MessageTransportError::non_conforming_response("identifiant utilisateur invalide"));
  return std::unique_ptr<LocalFolderTransport>(new LocalFolderTransport(std::move(folder), std::move(user_id)));
}

fs::path LocalFolderTransport::outgoing_folder() const { return folder_ / ("tx_" + user_id_); }
fs::path LocalFolderTransport::incoming_folder() const { return folder_ / ("rx_" + user_id_); }

TransportResult<std::optional<std::string>> LocalFolderTransport::submit_message(
    std::span<const std::uint8_t> file_bytes, const rsa_core::Fingerprint& /*recipient*/) {
  if (auto made = create_folders(folder_); !made) return std::unexpected(MessageTransportError::io(made.error()));
  auto outgoing = OpenFolder::open_or_create(outgoing_folder());
  if (!outgoing) return std::unexpected(folder_error(outgoing.error(), outgoing_folder()));
  remove_stale_temporaries(*outgoing);
  if (auto written = velnari_commun::replace_file_in(*outgoing, new_local_id() + ".enc", file_bytes, 0644); !written)
    return std::unexpected(MessageTransportError::io(written.error()));
  return std::optional<std::string>{};
}

TransportResult<std::vector<WaitingMessage>> LocalFolderTransport::list_waiting_messages() {
  auto listed = list_for_sync({}, {});
  if (!listed) return std::unexpected(listed.error());
  return std::move(listed->messages);
}

TransportResult<WaitingListing> LocalFolderTransport::list_for_sync(const std::unordered_set<std::string>& kept_aside,
                                                                    const ListingBounds& bounds) {
  const fs::path incoming = incoming_folder();
  auto opened = OpenFolder::open(incoming);
  if (!opened) {
    incoming_.reset();
    if (opened.error() == ENOENT) return WaitingListing{};
    return std::unexpected(folder_error(opened.error(), incoming));
  }
  incoming_ = std::move(*opened);
  WaitingListing listing;
  std::vector<fs::path> kept;
  // The first kMaxListedMessages paths in path order among the others, the
  // greatest on top: a folder of any size is listed in bounded memory.
  std::priority_queue<fs::path> first;
  auto read = velnari_commun::for_each_entry(*incoming_, [&](const FolderEntry& entry) {
    // The deadline first: its clock may be the one that learns of a lock.
    if (listing.examined_entries % kListingCheckInterval == 0 &&
        (bounds.deadline.passed() || bounds.stop.stop_requested()))
      return false;
    if (listing.examined_entries == kMaxExaminedEntries) {
      listing.examination_cut = true;
      return false;
    }
    ++listing.examined_entries;
    fs::path path = incoming / entry.name();
    if (path.extension() != ".enc") return true;
    // The entry itself, not what a link names. One gone meanwhile is no longer waiting.
    const auto type = entry.type();
    if (!type) return true;
    if (*type != fs::file_type::regular) {
      ++listing.special_entries;
      return true;
    }
    if (kept_aside.contains(path.string())) {
      kept.push_back(std::move(path));
    } else if (first.size() < kMaxListedMessages) {
      first.push(std::move(path));
    } else if (path < first.top()) {
      first.pop();
      first.push(std::move(path));
    }
    return true;
  });
  if (!read) return std::unexpected(io_error(read.error()));
  std::vector<fs::path> paths = std::move(kept);
  for (; !first.empty(); first.pop()) paths.push_back(first.top());
  std::sort(paths.begin(), paths.end());
  listing.messages.reserve(paths.size());
  for (auto& path : paths) listing.messages.emplace_back(WaitingFile{std::move(path)});
  return listing;
}

TransportResult<const OpenFolder*> LocalFolderTransport::incoming_handle() {
  if (incoming_) return &*incoming_;
  auto opened = OpenFolder::open(incoming_folder());
  if (!opened && opened.error() == ENOENT) return nullptr;
  if (!opened) return std::unexpected(folder_error(opened.error(), incoming_folder()));
  incoming_ = std::move(*opened);
  return &*incoming_;
}

TransportResult<std::vector<std::uint8_t>> LocalFolderTransport::fetch_message(const WaitingMessage& message) {
  const auto name = name_in(incoming_folder(), message);
  if (!name) return std::unexpected(io_error(EINVAL));
  auto folder = incoming_handle();
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return std::unexpected(MessageTransportError::of(Kind::FileNotFound));
  auto bytes = velnari_commun::read_regular_file_in(**folder, *name, kMaxMessageFileBytes);
  if (bytes) return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  using Refusal = velnari_commun::ReadRegularFileError::Kind;
  switch (bytes.error().kind) {
    case Refusal::TooLarge: return std::unexpected(MessageTransportError::of(Kind::MessageTooLarge));
    // Another program's file, or one replaced since the listing: a fault of
    // that file alone, which must not stop the others.
    case Refusal::NotRegular:
      return std::unexpected(MessageTransportError{Kind::Unreadable, std::string(kNotARegularFileText)});
    case Refusal::Denied: return std::unexpected(MessageTransportError{Kind::Unreadable, bytes.error().message});
    case Refusal::Io: break;
  }
  // Taken by another program since the listing: no longer waiting.
  if (bytes.error().not_found) return std::unexpected(MessageTransportError::of(Kind::FileNotFound));
  // Held by another program, or failing to read: this file, this time.
  return std::unexpected(MessageTransportError{Kind::NotReadNow, bytes.error().message});
}

TransportResult<void> LocalFolderTransport::acknowledge_message(const WaitingMessage& message, bool refuse) {
  if (refuse) return {};
  const auto name = name_in(incoming_folder(), message);
  if (!name) return std::unexpected(io_error(EINVAL));
  auto folder = incoming_handle();
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return {};
  if (::unlinkat((*folder)->fd(), name->c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(io_error(errno));
  return {};
}

TransportResult<std::optional<std::vector<ReportedDelivery>>> LocalFolderTransport::query_delivery_states(
    std::span<const std::string> /*transport_ids*/) {
  return std::optional<std::vector<ReportedDelivery>>{};
}

}  // namespace reraderavi
