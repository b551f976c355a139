/*
 * Takes in one sealed message file and decides what becomes of it. receive opens and parses the
 * file, checks that it is addressed to the user's key, and skips ids already held in any thread. A
 * sender found in the directory is checked against the stored contact key, and the message is
 * appended to that contact's thread. An unknown sender must attach an organisation certificate
 * signed by a trusted admin; the message is then returned as a HeldMessage and not stored.
 * confirm_pending_contact later imports that certificate and stores the held message.
 * MessageReceiver keeps a cached directory listing that is rebuilt only when the folder's stamp
 * changes.
 */
#include "store/file_stamp.hpp"
#include "reraderavi/documents/documents.hpp"
#include "reraderavi/store/conversations/message.hpp"
#include "velnari_commun/base64.hpp"

#include <algorithm>

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using Kind = MessageError::Kind;

// Shorthand for an error that carries only its kind.
MessageError verdict(Kind kind) { return MessageError::of(kind); }

}  // namespace

// The verified listing of the server's directory, made again only when a file
// of the folder was added, removed or rewritten since.
struct MessageReceiver::DirectoryView {
  // The folder stamp taken when listing was last built.
  std::optional<detail::FolderStamp> stamp;
  // Failed listings are cached too, so an error is reported again until the folder's stamp
  // changes.
  std::optional<DirectoryResult<std::vector<ContactEntry>>> listing;

  // The listing is rebuilt when none exists yet, when the folder path or its stamp cannot be
  // obtained, or when the stamp differs from the stored one. If the stamp cannot be read, every
  // call lists the directory again.
  const DirectoryResult<std::vector<ContactEntry>>& entries(const fs::path& data_folder, std::string_view server_id) {
    auto folder = directory_path(data_folder, server_id);
    auto now = folder ? detail::folder_stamp_of(*folder) : std::nullopt;
    if (!listing || !now || !stamp || *now != *stamp) {
      listing = list_directory(data_folder, server_id);
      stamp = now;
    }
    return *listing;
  }
};

// Builds a store of its own from the folder, server id and key.
MessageReceiver::MessageReceiver(fs::path data_folder, std::string server_id, UnlockedKey key)
    : MessageReceiver(
          std::make_shared<ConversationStore>(std::move(data_folder), std::move(server_id), std::move(key))) {}
// The cache is held through a pointer, so a moved receiver carries its listing and stamp along.
MessageReceiver::MessageReceiver(std::shared_ptr<ConversationStore> store)
    : store_(std::move(store)), directory_(std::make_unique<DirectoryView>()) {}
MessageReceiver::~MessageReceiver() = default;
MessageReceiver::MessageReceiver(MessageReceiver&&) noexcept = default;
MessageReceiver& MessageReceiver::operator=(MessageReceiver&&) noexcept = default;

MessageResult<ReceiveOutcome> MessageReceiver::receive(const fs::path& file_path) {
  ConversationStore& store = *store_;
  const fs::path& data_folder = store.data_folder();
  const std::string& server_id = store.server_id();
  const UnlockedKey& key = store.key();
  // The key is checked before any file is read.
  if (auto checked = store.check_key(); !checked) return std::unexpected(checked.error());

  auto plain = open_sealed_file(data_folder, server_id, file_path, key.private_key());
  // An InvalidServerId error is passed on as is. Every other failure to open the file is reported
  // as Unreadable.
  if (!plain && plain.error().kind == Kind::InvalidServerId) return std::unexpected(plain.error());
  if (!plain) return std::unexpected(verdict(Kind::Unreadable));
  auto message = read_exchanged_message(velnari_commun::as_text(*plain));
  if (!message) return std::unexpected(verdict(Kind::Malformed));

  auto sender_der = velnari_commun::base64_decode(message->sender_public_key);
  auto recipient_der = velnari_commun::base64_decode(message->recipient_public_key);
  if (!sender_der || !recipient_der) return std::unexpected(verdict(Kind::Malformed));
  // A message sealed for a different public key than the user's is rejected as Malformed.
  if (*recipient_der != key.public_der()) return std::unexpected(verdict(Kind::Malformed));
  auto sender_key = rsa_core::public_key_from_der(*sender_der);
  if (!sender_key) return std::unexpected(verdict(Kind::Malformed));
  const rsa_core::Fingerprint sender_fingerprint = rsa_core::public_key_fingerprint(*sender_key);

  auto meta = store.read_only_metadata();
  if (!meta) return std::unexpected(meta.error());
  // A message id already known in any thread ends the call before any directory or signature work,
  // and nothing is written.
  for (const auto& t : (*meta)->threads)
    if (t.known_message_ids.contains(message->message_id)) return AlreadyKnownOutcome{};

  const auto& listing = directory_->entries(data_folder, server_id);
  // A directory listing error is turned into an Io error that carries the directory error's text.
  if (!listing) return std::unexpected(MessageError::io(format_directory_error(listing.error())));
  auto sender = find_by_fingerprint(*listing, sender_fingerprint);

  // The sender is matched by the fingerprint of the key carried in the message.
  if (sender) {
    // A sender whose own document no longer verifies is not taken as verified;
    // the damage is local, so the message is not refused either.
    if (sender->status == ContactStatus::InvalidModified)
      return std::unexpected(MessageError::contact_modified(sender->file_name));
    auto contact = load_contact_key(data_folder, server_id, sender->file_name);
    if (!contact) return std::unexpected(MessageError::contact_not_found(sender->file_name));
    // The signature is checked against the key from the contact's own file, not only the key
    // carried in the message.
    if (auto ok = verify_message_signature(*message, contact->public_key, *sender_der, *recipient_der); !ok)
      return std::unexpected(ok.error());
    // Creates the contact's thread if it does not exist yet, then appends the message to it.
    auto thread_id = store.ensure_thread(sender->file_name);
    if (!thread_id) return std::unexpected(thread_id.error());
    if (auto stored =
            store.append_received_message(*thread_id, message->message_id, message->content, message->timestamp);
        !stored)
      return std::unexpected(stored.error());
    return StoredOutcome{std::move(*thread_id)};
  }

  // An unknown sender with no certificate is refused as UnknownSender.
  if (!message->sender_org_certificate) return std::unexpected(verdict(Kind::UnknownSender));
  auto certificate = velnari_commun::base64_decode(*message->sender_org_certificate);
  if (!certificate) return std::unexpected(verdict(Kind::Malformed));
  auto checked = verify_sender_certificate(data_folder, server_id, *certificate);
  if (!checked) return std::unexpected(MessageError::from_directory(checked.error()));
  // A certificate that parses but is not in Trusted status is refused as UntrustedCertificate.
  if (checked->status != ContactStatus::Trusted) return std::unexpected(verdict(Kind::UntrustedCertificate));
  // The certificate must be for the same key that the message names as its sender. A mismatch
  // counts as BadSignature even before the signature itself is checked.
  if (rsa_core::public_key_fingerprint(checked->key) != sender_fingerprint)
    return std::unexpected(verdict(Kind::BadSignature));
  if (auto ok = verify_message_signature(*message, checked->key, *sender_der, *recipient_der); !ok)
    return std::unexpected(ok.error());
  // Nothing is written here. The held message keeps the decoded certificate so that
  // confirm_pending_contact can import it.
  return HeldMessage{file_path,
                     message->message_id,
                     checked->document.identity.firstname,
                     checked->document.identity.lastname,
                     std::move(*certificate),
                     message->content,
                     message->timestamp,
                     checked->document.role,
                     checked->document.organisation,
                     sender_fingerprint};
}

// A new receiver is made for each call, so no cached listing is reused between calls.
MessageResult<ReceiveOutcome> receive_messages(const fs::path& data_folder, std::string_view server_id,
                                               const UnlockedKey& key, const fs::path& file_path) {
  MessageReceiver receiver(data_folder, std::string(server_id), key);
  return receiver.receive(file_path);
}

MessageResult<std::string> confirm_pending_contact(const fs::path& data_folder, std::string_view server_id,
                                                   const UnlockedKey& key, const HeldMessage& held) {
  ConversationStore store(data_folder, std::string(server_id), key);
  return confirm_pending_contact(store, held);
}

// Imports the held certificate as a contact document, then stores the held message in that
// contact's thread, creating the thread if needed. The returned value is the thread id.
MessageResult<std::string> confirm_pending_contact(ConversationStore& store, const HeldMessage& held) {
  if (auto checked = store.check_key(); !checked) return std::unexpected(checked.error());
  // The import refuses to replace another key's document of the same name.
  auto file_name = import_directory_document(store.data_folder(), store.server_id(), held.certificate);
  if (!file_name) return std::unexpected(MessageError::from_directory(file_name.error()));
  auto thread_id = store.ensure_thread(*file_name);
  if (!thread_id) return std::unexpected(thread_id.error());
  if (auto stored = store.append_received_message(*thread_id, held.message_id, held.content, held.timestamp); !stored)
    return std::unexpected(stored.error());
  return *thread_id;
}

MessageResult<std::optional<std::string>> find_sender_contact(const fs::path& data_folder, std::string_view server_id,
                                                              const rsa_core::Fingerprint& sender_fingerprint) {
  // This lookup lists the directory afresh and does not use the receiver's cache.
  auto entries = list_directory(data_folder, server_id);
  if (!entries) return std::unexpected(MessageError::io(format_directory_error(entries.error())));
  auto found = find_by_fingerprint(std::move(*entries), sender_fingerprint);
  // Returns an empty optional, not an error, when no contact has that fingerprint.
  if (!found) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(found->file_name)};
}

}  // namespace reraderavi
