#pragma once

// Adding a server from the administrator's folder (server information, the
// administrator's certificate and the user's organisation certificate), and
// applying new server information to a server already in the list. Both
// change nothing on disk unless they succeed.

#include "reraderavi/store/servers/server.hpp"
#include "reraderavi_protocole/server_info.hpp"
#include "rsa_core/keys.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reraderavi {

struct JsonDocument {
  std::string file_name;  // UTF-8, ill-formed sequences replaced by U+FFFD
  std::vector<std::uint8_t> content;
};

// The three documents of a well-formed administrator's folder.
struct AdminFolderDocuments {
  std::vector<std::uint8_t> server_information;
  std::vector<std::uint8_t> admin_certificate;
  std::vector<std::uint8_t> organisation_certificate;
};

// The regular files directly in the folder whose extension is exactly "json",
// read whole, in listing order; entries that cannot be inspected or read are
// skipped. Fails with Io only when the folder cannot be listed.
std::expected<std::vector<JsonDocument>, ServersError> scan_json_documents(const std::filesystem::path& folder);

// Sorts the documents by file name (UTF-8 bytes, stable), tells them apart by
// content and requires exactly one of each kind; otherwise the Message that
// lists what is missing or doubled.
std::expected<AdminFolderDocuments, ServersError> admin_folder_report(std::vector<JsonDocument> documents);

std::expected<Server, ServersError> import_admin_folder(const std::filesystem::path& data_folder,
                                                        std::string_view app_password,
                                                        const std::filesystem::path& folder);

// Checks the three documents against each other and the user's own key, then
// puts the administrator's certificate and identity.json in the new server's
// folder, built under its staged name (staged_server_dir), appends the server
// to the list and renames the folder into place, last. A failure leaves the
// list and the server folders as they were.
std::expected<Server, ServersError> apply_admin_folder_documents(const std::filesystem::path& data_folder,
                                                                 std::string_view app_password,
                                                                 const AdminFolderDocuments& documents);

// What an import stopped part-way left, settled once the list opens with the
// password: a staged folder whose server the list holds is renamed into place,
// any other staged folder is removed. Without staged folders nothing is read;
// server folders themselves are never touched, and a list that does not open
// leaves everything as it is. Failures are ignored.
void settle_interrupted_imports(const std::filesystem::path& data_folder, std::string_view app_password);

// Reads and verifies server information with an administrator's key, and
// requires the current time inside its window (both ends included).
std::expected<reraderavi_protocole::VerifiedServerInfo, ServersError> check_server_info(
    std::span<const std::uint8_t> document, const rsa_core::RsaPublicKey& admin_public_key);

// Replaces a server's connection with that of new server information signed by
// one of the administrators of its directory and made for the same account.
std::expected<Server, ServersError> import_server_info(const std::filesystem::path& data_folder,
                                                       std::string_view app_password, std::string_view server_id,
                                                       std::span<const std::uint8_t> document);

// The home summary's lines, one per synchronisation report, by its
// format_sync_report (found where the report type is declared).
template <class Reports>
std::vector<std::string> connection_status_labels(const Reports& reports) {
  std::vector<std::string> lines;
  for (const auto& report : reports) lines.push_back(format_sync_report(report));
  return lines;
}

}  // namespace reraderavi
