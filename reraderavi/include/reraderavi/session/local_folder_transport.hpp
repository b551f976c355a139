#pragma once

// The message transport through a shared local folder: outgoing files go into
// tx_<user_id>, waiting ones are the ".enc" files of rx_<user_id>, which a
// relay moves between users. Acknowledging deletes a file, refusing leaves it,
// and no delivery is tracked.

#include "reraderavi/store/outbox/transport.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace reraderavi {

class LocalFolderTransport final : public MessageTransport {
 public:
  // The user identifier names two folders, so it must be a UUID text (in
  // either ASCII case); anything else fails with NonConformingResponse
  // "identifiant utilisateur invalide" before any path is built.
  static TransportResult<std::unique_ptr<LocalFolderTransport>> create(std::filesystem::path folder,
                                                                       std::string user_id);

  // Writes the file as tx_<user_id>/<new local id>.enc; no transport identifier.
  // First removes from tx_<user_id> the hidden temporary files of deposits
  // stopped part-way, once an hour has passed since they were last written.
  bool addresses_by_fingerprint() const override { return false; }
  TransportResult<std::optional<std::string>> submit_message(std::span<const std::uint8_t> file_bytes,
                                                             const rsa_core::Fingerprint& recipient) override;
  // The ".enc" entries of rx_<user_id> in ascending path order; none when the
  // folder is missing.
  TransportResult<std::vector<WaitingMessage>> list_waiting_messages() override;
  // MessageTooLarge for a file beyond kMaxMessageFileBytes, which is not read.
  TransportResult<std::vector<std::uint8_t>> fetch_message(const WaitingMessage& message) override;
  // A file already gone counts as deleted.
  TransportResult<void> acknowledge_message(const WaitingMessage& message, bool refuse) override;
  // Always none.
  TransportResult<std::optional<std::vector<ReportedDelivery>>> query_delivery_states(
      std::span<const std::string> transport_ids) override;

  std::filesystem::path outgoing_folder() const;
  std::filesystem::path incoming_folder() const;

 private:
  LocalFolderTransport(std::filesystem::path folder, std::string user_id);

  std::filesystem::path folder_;
  std::string user_id_;
};

// The identifier text lowercased in ASCII and read as a UUID, or none.
std::optional<std::array<std::uint8_t, 16>> parse_server_user_id(std::string_view server_user_id);

}  // namespace reraderavi
