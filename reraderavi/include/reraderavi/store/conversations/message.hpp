#pragma once

// Exchanged messages: what one user sends another, signed over a fixed byte
// string and sealed to the recipient and to the sender; the checks a received
// file goes through before it joins a thread or is held for the user.

#include "reraderavi/store/conversations/conversation_store.hpp"
#include "reraderavi/documents/directory.hpp"
#include "reraderavi/store/conversations/message_error.hpp"
#include "reraderavi/store/keys/unlocked_key.hpp"
#include "rsa_core/keys.hpp"
#include "velnari_commun/json.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace reraderavi {

// The longest message the composer sends, as its JSON text with keys,
// certificate and signature: a text message, never a file.
inline constexpr std::size_t kMaxExchangedMessageBytes = 256 * 1024;
// The largest message file the client downloads, whatever a server allows:
// the longest message above once sealed (aes_core::max_recipients_file_size
// gives at most about 340 KiB), rounded up.
inline constexpr std::uint64_t kMaxMessageFileBytes = 512 * 1024;

struct ExchangedMessage {
  std::string message_id;
  std::string sender_firstname;
  std::string sender_lastname;
  std::string sender_public_key;     // base64 of the SPKI DER
  std::string recipient_public_key;  // base64 of the SPKI DER
  std::string content;
  std::int64_t timestamp = 0;
  std::optional<std::string> sender_org_certificate;  // base64 of identity.json's bytes
  std::string signature;                              // base64 of the RSA-PSS signature
  bool operator==(const ExchangedMessage&) const = default;
};

// Pretty-printed, keys in declaration order, an absent certificate as null;
// in a buffer wiped on release.
std::expected<velnari_commun::SecretText, velnari_commun::json::JsonError> write_exchanged_message(
    const ExchangedMessage& message);
// An absent or null certificate both mean none; unknown keys are skipped.
std::expected<ExchangedMessage, velnari_commun::json::JsonError> read_exchanged_message(std::string_view text);

// Length-prefixed (u32 big-endian) fields: message_id, sender key, recipient
// key, content, then the timestamp as i64 big-endian, then the certificate
// (length 0 without one).
std::vector<std::uint8_t> message_transcript(std::string_view message_id, std::span<const std::uint8_t> sender_key_der,
                                             std::span<const std::uint8_t> recipient_key_der, std::string_view content,
                                             std::int64_t timestamp,
                                             std::optional<std::span<const std::uint8_t>> certificate);

// Malformed when the certificate or the signature is not base64, BadSignature
// when the signature does not verify with `public_key`.
MessageResult<void> verify_message_signature(const ExchangedMessage& message, const rsa_core::RsaPublicKey& public_key,
                                             std::span<const std::uint8_t> sender_key_der,
                                             std::span<const std::uint8_t> recipient_key_der);

struct OutgoingMessage {
  std::string message_id;
  rsa_core::Fingerprint recipient_fingerprint{};
};

// A message sealed into its outbox file and not yet in its thread; the store
// keeps what it read of the thread and the metadata for the recording.
struct SealedOutgoingMessage {
  OutgoingMessage outgoing;
  std::string thread_id;
  StoredMessage stored;  // as the thread will hold it
  std::shared_ptr<ConversationStore> store;
  // The message should have carried the organisation certificate (the thread
  // holds none from the user yet), but identity.json does not certify the
  // signing key (it was made for a former key): the message goes without, and
  // every recipient who does not hold the new key refuses it, one who knew
  // the former key included.
  bool certificate_left_out = false;
};

// What a message will be, settled before anything of it is written: its
// identifier and time, its recipient's key, the sender's names and the
// organisation certificate it carries.
struct PlannedMessage {
  std::string thread_id;
  std::string message_id;
  std::int64_t timestamp = 0;
  rsa_core::RsaPublicKey recipient;
  std::string sender_firstname;
  std::string sender_lastname;
  std::optional<std::vector<std::uint8_t>> certificate;
  // As SealedOutgoingMessage::certificate_left_out.
  bool certificate_left_out = false;
};
// Checks the content and the key, finds the recipient in the directory and
// settles the certificate from `sealing`; writes nothing.
MessageResult<PlannedMessage> plan_outgoing_message(const std::filesystem::path& data_folder,
                                                    std::string_view server_id, const UnlockedKey& key,
                                                    std::string_view thread_id, const ThreadSealing& sealing,
                                                    std::string_view content);
// Builds and signs the planned message and seals it to the user and to the
// recipient into `outbox_file` (MessageTooLong beyond
// kMaxExchangedMessageBytes). The result holds no store.
MessageResult<SealedOutgoingMessage> seal_planned_message(const std::filesystem::path& data_folder,
                                                          std::string_view server_id, const UnlockedKey& key,
                                                          const PlannedMessage& plan, std::string_view content,
                                                          const std::filesystem::path& outbox_file);

// Builds and signs the message (MessageTooLong beyond
// kMaxExchangedMessageBytes) and seals it to the user and to the thread's
// contact into `outbox_file`; the thread is left as it was. The first form
// uses a store of its own.
MessageResult<SealedOutgoingMessage> seal_outgoing_message(const std::filesystem::path& data_folder,
                                                           std::string_view server_id, const UnlockedKey& key,
                                                           std::string_view thread_id, std::string_view content,
                                                           const std::filesystem::path& outbox_file);
MessageResult<SealedOutgoingMessage> seal_outgoing_message(std::shared_ptr<ConversationStore> store,
                                                           std::string_view thread_id, std::string_view content,
                                                           const std::filesystem::path& outbox_file);
// Appends a sealed message to its thread and records it in the metadata.
MessageResult<void> record_outgoing_message(SealedOutgoingMessage& sealed);
// Whether the user's message `message_id` went without the certificate it
// was due, as certificate_left_out told when it was sealed: it is the user's
// first message of the thread, and identity.json certifies another key than
// the store's. A thread of a former key does not read with the store's key.
MessageResult<bool> left_certificate_out(ConversationStore& store, std::string_view thread_id,
                                         std::string_view message_id);
// Both in one call, for a sender that tracks nothing in between.
MessageResult<OutgoingMessage> build_outgoing_message(const std::filesystem::path& data_folder,
                                                      std::string_view server_id, const UnlockedKey& key,
                                                      std::string_view thread_id, std::string_view content,
                                                      const std::filesystem::path& outbox_file);

// A received message whose sender is not in the directory yet, but whose
// organisation certificate and signature check out.
struct HeldMessage {
  std::filesystem::path held_file;
  std::string message_id;
  std::string sender_firstname;  // from the certificate's identity
  std::string sender_lastname;
  std::vector<std::uint8_t> certificate;
  std::string content;
  std::int64_t timestamp = 0;
  // What the directory card would show of the certificate, so that a namesake
  // can be told apart before the sender is accepted.
  std::string sender_role;
  std::string sender_organisation;
  rsa_core::Fingerprint sender_fingerprint{};
  bool operator==(const HeldMessage&) const = default;
};

struct StoredOutcome {
  std::string thread_id;
  bool operator==(const StoredOutcome&) const = default;
};
struct AlreadyKnownOutcome {
  bool operator==(const AlreadyKnownOutcome&) const = default;
};
using ReceiveOutcome = std::variant<StoredOutcome, AlreadyKnownOutcome, HeldMessage>;

// Receives the downloaded files of one synchronisation of one server. The
// directory is listed and verified once and listed again only when its folder
// changes; the thread files and metadata.enc are read once and kept, by a
// store of the receiver's own or by the one given.
class MessageReceiver {
 public:
  MessageReceiver(std::filesystem::path data_folder, std::string server_id, UnlockedKey key);
  explicit MessageReceiver(std::shared_ptr<ConversationStore> store);
  ~MessageReceiver();
  MessageReceiver(MessageReceiver&&) noexcept;
  MessageReceiver& operator=(MessageReceiver&&) noexcept;

  // Checks one file and stores it in its sender's thread or holds it; the file
  // itself is left where it is.
  MessageResult<ReceiveOutcome> receive(const std::filesystem::path& file_path);

 private:
  struct DirectoryView;
  std::shared_ptr<ConversationStore> store_;
  std::unique_ptr<DirectoryView> directory_;
};

// One file, with a receiver of its own.
MessageResult<ReceiveOutcome> receive_messages(const std::filesystem::path& data_folder, std::string_view server_id,
                                               const UnlockedKey& key, const std::filesystem::path& file_path);

// Imports the held certificate into the directory, then stores the message in
// the sender's thread; the id of that thread.
MessageResult<std::string> confirm_pending_contact(const std::filesystem::path& data_folder, std::string_view server_id,
                                                   const UnlockedKey& key, const HeldMessage& held);
MessageResult<std::string> confirm_pending_contact(ConversationStore& store, const HeldMessage& held);

// The directory file name of the first entry whose key has this fingerprint.
MessageResult<std::optional<std::string>> find_sender_contact(const std::filesystem::path& data_folder,
                                                              std::string_view server_id,
                                                              const rsa_core::Fingerprint& sender_fingerprint);

}  // namespace reraderavi
