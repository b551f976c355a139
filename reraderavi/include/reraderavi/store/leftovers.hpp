#pragma once

// What an interrupted run leaves in the data folder, cleared at start-up.

#include <filesystem>

namespace reraderavi {

// Removes the temporary files of replacements that never reached their rename
// (".<name>.tmp-<16 hex digits>", ".velnari-aes-tmp-…") anywhere in the data
// folder, and the old server list kept by a password change once no staged
// lock says the change may still need it. Failures are ignored.
void remove_interrupted_writes(const std::filesystem::path& data_folder);

}  // namespace reraderavi
