#include "reraderavi/session/local_folder_transport.hpp"

#include "reraderavi/store/conversations/message.hpp"
#include "reraderavi/store/ids.hpp"
#include "reraderavi/store/paths.hpp"
#include "reraderavi_protocole/wire/ids.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_commun/temp_file.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <queue>
#include <system_error>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;

MessageTransportError io_error(const std::error_code& ec) { return MessageTransportError::io(system_error_text(ec)); }

// A deposit stopped part-way leaves its hidden temporary file, which no relay
// takes. One untouched for this long is no longer being written, by this
// program or by another one depositing for the same account.
constexpr auto kStaleTemporaryAge = std::chrono::hours(1);

// Only the temporaries of deposits ("." + <name>.enc + ".tmp-" + 16 hex), only
// regular files, only in the folder this transport writes. Failures are ignored.
void remove_stale_temporaries(const fs::path& outgoing) {
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  fs::directory_iterator entries(outgoing, ec);
  for (const fs::directory_iterator end; !ec && entries != end; entries.increment(ec)) {
    const fs::path name = entries->path().filename();
    const auto target = velnari_commun::temp_file_target(name.native());
    if (!target || !target->ends_with(".enc")) continue;
    std::error_code file_error;
    if (entries->symlink_status(file_error).type() != fs::file_type::regular) continue;
    const auto written = entries->last_write_time(file_error);
    if (file_error || now - written < kStaleTemporaryAge) continue;
    fs::remove(entries->path(), file_error);
  }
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
  const fs::path outgoing = outgoing_folder();
  if (auto made = create_folders(outgoing); !made) return std::unexpected(MessageTransportError::io(made.error()));
  remove_stale_temporaries(outgoing);
  // Written under a hidden temporary name first, so that a relay never picks
  // up half a file.
  const fs::path target = outgoing / (new_local_id() + ".enc");
  if (auto written = velnari_commun::replace_file_atomically(target, file_bytes, 0644); !written)
    return std::unexpected(MessageTransportError::io(written.error()));
  return std::optional<std::string>{};
}

TransportResult<std::vector<WaitingMessage>> LocalFolderTransport::list_waiting_messages() {
  auto listed = list_for_sync({});
  if (!listed) return std::unexpected(listed.error());
  return std::move(listed->messages);
}

TransportResult<WaitingListing> LocalFolderTransport::list_for_sync(const std::unordered_set<std::string>& kept_aside) {
  const fs::path incoming = incoming_folder();
  std::error_code ec;
  const auto examined = fs::status(incoming, ec);
  if (ec || !fs::exists(examined)) return WaitingListing{};
  WaitingListing listing;
  std::vector<fs::path> kept;
  // The first kMaxListedMessages paths in path order among the others, the
  // greatest on top: a folder of any size is listed in bounded memory.
  std::priority_queue<fs::path> first;
  fs::directory_iterator entries(incoming, ec);
  if (ec) return std::unexpected(io_error(ec));
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return std::unexpected(io_error(ec));
    if (entries->path().extension() != ".enc") continue;
    // The entry itself, not what a link names. One gone meanwhile is no longer waiting.
    std::error_code gone;
    const fs::file_type type = entries->symlink_status(gone).type();
    if (gone) continue;
    if (type != fs::file_type::regular) {
      ++listing.special_entries;
      continue;
    }
    if (kept_aside.contains(entries->path().string())) {
      kept.push_back(entries->path());
      continue;
    }
    if (first.size() < kMaxListedMessages) {
      first.push(entries->path());
    } else if (entries->path() < first.top()) {
      first.pop();
      first.push(entries->path());
    }
  }
  if (ec) return std::unexpected(io_error(ec));
  std::vector<fs::path> paths = std::move(kept);
  for (; !first.empty(); first.pop()) paths.push_back(first.top());
  std::sort(paths.begin(), paths.end());
  listing.messages.reserve(paths.size());
  for (auto& path : paths) listing.messages.emplace_back(WaitingFile{std::move(path)});
  return listing;
}

TransportResult<std::vector<std::uint8_t>> LocalFolderTransport::fetch_message(const WaitingMessage& message) {
  const auto* file = std::get_if<WaitingFile>(&message);
  if (!file) return std::unexpected(MessageTransportError::io(std::strerror(EINVAL)));
  auto bytes = velnari_commun::read_regular_file(file->path, kMaxMessageFileBytes);
  if (bytes) return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  using Refusal = velnari_commun::ReadRegularFileError::Kind;
  using Kind = MessageTransportError::Kind;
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
  return std::unexpected(MessageTransportError::io(bytes.error().message));
}

TransportResult<void> LocalFolderTransport::acknowledge_message(const WaitingMessage& message, bool refuse) {
  if (refuse) return {};
  const auto* file = std::get_if<WaitingFile>(&message);
  if (!file) return std::unexpected(MessageTransportError::io(std::strerror(EINVAL)));
  std::error_code ec;
  fs::remove(file->path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io_error(ec));
  return {};
}

TransportResult<std::optional<std::vector<ReportedDelivery>>> LocalFolderTransport::query_delivery_states(
    std::span<const std::string> /*transport_ids*/) {
  return std::optional<std::vector<ReportedDelivery>>{};
}

}  // namespace reraderavi
