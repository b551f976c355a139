#pragma once

// Every sealed write and read of the conversation store: the plaintext passes
// through the server's staging folder reraderavi/tmp, in a private file that
// exists only for the length of one seal or open.

#include "reraderavi/store/conversations/message_error.hpp"
#include "rsa_core/keys.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace reraderavi {

// data/servers/<server_id>/reraderavi, from server_dir: InvalidServerId for a
// malformed identifier. Every path of the conversation store is built here.
MessageResult<std::filesystem::path> messages_dir(const std::filesystem::path& data_folder, std::string_view server_id);
// messages_dir/threads/<thread_id>.enc
MessageResult<std::filesystem::path> thread_file_path(const std::filesystem::path& data_folder,
                                                      std::string_view server_id, std::string_view thread_id);
// messages_dir/tmp
MessageResult<std::filesystem::path> staging_dir(const std::filesystem::path& data_folder, std::string_view server_id);

// Seals the plaintext to the recipients (in the order the envelope lists them)
// into `destination`, which is replaced in one step.
MessageResult<void> write_sealed_file(const std::filesystem::path& data_folder, std::string_view server_id,
                                      std::span<const std::uint8_t> plaintext, const std::filesystem::path& destination,
                                      std::span<const rsa_core::RsaPublicKey> recipients);

MessageResult<velnari_commun::SecureBytes> open_sealed_file(const std::filesystem::path& data_folder,
                                                            std::string_view server_id,
                                                            const std::filesystem::path& source,
                                                            const rsa_core::RsaPrivateKey& private_key);

// Empties the staging folder (removed and created again); never fails, and
// does nothing for a malformed identifier.
void reset_tmp_dir(const std::filesystem::path& data_folder, std::string_view server_id);

}  // namespace reraderavi
