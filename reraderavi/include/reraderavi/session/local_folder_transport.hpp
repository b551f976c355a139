#pragma once

// The message transport through a shared local folder: outgoing files go into
// tx_<user_id>, waiting ones are the ".enc" files of rx_<user_id>, which a
// relay moves between users. Anyone with access to the share may write there,
// so only regular files are listed and read, within the client's maximum, and
// neither folder is followed when it is a link: each is opened once, and its
// files are listed, read, written and deleted through that descriptor.
// Acknowledging deletes a file, refusing leaves it, and no delivery is tracked.

#include "reraderavi/store/outbox/transport.hpp"
#include "velnari_commun/open_folder.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace reraderavi {

// Why a listed file of the shared folder was not read: it was replaced by a
// link, a pipe, a device or a socket after the listing.
inline constexpr std::string_view kNotARegularFileText =
    "pas un fichier ordinaire (lien, tube, périphérique ou socket)";

// A share holds a few hundred files between two synchronisations: a folder of
// more entries is being filled by a member, and reading on would only hold the
// operation lock.
inline constexpr std::uint32_t kMaxExaminedEntries = 10000;
// How many entries a listing examines between two looks at the stop and the deadline.
inline constexpr std::uint32_t kListingCheckInterval = 256;

class LocalFolderTransport final : public MessageTransport {
 public:
  // The user identifier names two folders, so it must be a UUID text (in
  // either ASCII case); anything else fails with NonConformingResponse
  // "identifiant utilisateur invalide" before any path is built.
  static TransportResult<std::unique_ptr<LocalFolderTransport>> create(std::filesystem::path folder,
                                                                       std::string user_id);

  // Writes the file as tx_<user_id>/<new local id>.enc (creating the folder
  // when missing), under a hidden temporary name first, so that a relay never
  // takes half a file; no transport identifier. First removes from
  // tx_<user_id> the hidden temporary files of deposits stopped part-way, once
  // an hour has passed since they were last written. A tx_<user_id> that is a
  // link is LinkedFolder, and nothing is written.
  bool addresses_by_fingerprint() const override { return false; }
  TransportResult<std::optional<std::string>> submit_message(std::span<const std::uint8_t> file_bytes,
                                                             const rsa_core::Fingerprint& recipient) override;
  // The ".enc" regular files of rx_<user_id> in ascending path order, the
  // first kMaxListedMessages of them; none when the folder is missing, and
  // LinkedFolder when it is a link. Links, pipes, devices, sockets and folders
  // are skipped and counted. Those kept aside are listed beyond the bound,
  // since a refused file stays here. No more than kMaxExaminedEntries entries
  // are examined, and the bounds are looked at every kListingCheckInterval.
  TransportResult<std::vector<WaitingMessage>> list_waiting_messages() override;
  TransportResult<WaitingListing> list_for_sync(const std::unordered_set<std::string>& kept_aside,
                                                const ListingBounds& bounds) override;
  // Through the folder the last listing opened (or rx_<user_id> opened now,
  // never through a link). Only a regular file, opened without following a
  // link or waiting on it: anything else, or a file this program may not
  // open, is Unreadable (with kNotARegularFileText or the system's text); one
  // whose opening or reading fails otherwise (another program's lease, say) is
  // NotReadNow; a file gone since the listing is FileNotFound.
  // MessageTooLarge for a file beyond kMaxMessageFileBytes, read no further
  // than one byte past it.
  TransportResult<std::vector<std::uint8_t>> fetch_message(const WaitingMessage& message) override;
  // Deletes through the same folder as fetch_message; a file already gone
  // counts as deleted.
  TransportResult<void> acknowledge_message(const WaitingMessage& message, bool refuse) override;
  // Always none.
  TransportResult<std::optional<std::vector<ReportedDelivery>>> query_delivery_states(
      std::span<const std::string> transport_ids) override;

  std::filesystem::path outgoing_folder() const;
  std::filesystem::path incoming_folder() const;

 private:
  LocalFolderTransport(std::filesystem::path folder, std::string user_id);
  // The folder of the last listing, or rx_<user_id> opened now; none when it is missing.
  TransportResult<const velnari_commun::OpenFolder*> incoming_handle();

  std::filesystem::path folder_;
  std::string user_id_;
  std::optional<velnari_commun::OpenFolder> incoming_;
};

// The identifier text lowercased in ASCII and read as a UUID, or none.
std::optional<std::array<std::uint8_t, 16>> parse_server_user_id(std::string_view server_user_id);

}  // namespace reraderavi
