#pragma once

// The user's own changes to a server's directory, a contact's document
// imported or removed: the directory's operations, after which the
// synchronisation reads again the files it refused (forget_refused_files).

#include "reraderavi/documents/directory.hpp"
#include "reraderavi/session/app_state.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace reraderavi {

// import_directory_document; the stored file's name.
DirectoryResult<std::string> import_contact_document(AppState& app, std::string_view server_id,
                                                     std::span<const std::uint8_t> document);
// remove_contact_document.
DirectoryResult<void> remove_contact(AppState& app, std::string_view server_id, std::string_view file_name);

}  // namespace reraderavi
