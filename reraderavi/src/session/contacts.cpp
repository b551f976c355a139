/*
 * Imports or removes a contact document in a server's directory. Only on success does it call
 * forget_refused_files for that server; a failure leaves that state untouched.
 */
#include "reraderavi/session/contacts.hpp"

#include "reraderavi/session/sync.hpp"

namespace reraderavi {

DirectoryResult<std::string> import_contact_document(AppState& app, std::string_view server_id,
                                                     std::span<const std::uint8_t> document) {
  auto imported = import_directory_document(app.data_dir, server_id, document);
  if (imported) forget_refused_files(app, server_id);
  return imported;
}

DirectoryResult<void> remove_contact(AppState& app, std::string_view server_id, std::string_view file_name) {
  auto removed = remove_contact_document(app.data_dir, server_id, file_name);
  if (removed) forget_refused_files(app, server_id);
  return removed;
}

}  // namespace reraderavi
