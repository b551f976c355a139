/*
 * Builds, signs and seals outgoing messages, then records them in the thread.
 * plan_outgoing_message checks the input, loads the recipient's key and picks an id, a timestamp
 * and whether to attach the organisation certificate. seal_planned_message signs the transcript,
 * writes the JSON, enforces the size limit and writes a sealed file that the user and the
 * recipient can both open. record_outgoing_message appends the sent message through the store that
 * the shared-store overload of seal_outgoing_message puts into the result. build_outgoing_message
 * runs all three steps in order.
 */
#include "reraderavi/documents/documents.hpp"
#include "reraderavi/store/ids.hpp"
#include "reraderavi/store/conversations/message.hpp"
#include "reraderavi/documents/public_key.hpp"
#include "reraderavi/store/keys/own_key.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "rsa_core/sign.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_commun/try.hpp"
#include "velnari_commun/unicode.hpp"

#include <algorithm>
#include <array>

namespace reraderavi {
namespace {

using Kind = MessageError::Kind;

// A contact whose own document no longer verifies receives nothing.
MessageResult<void> refuse_modified_contact(const std::filesystem::path& data_folder, std::string_view server_id,
                                            std::string_view contact_file_name) {
  // Any failure to verify the document is passed on as a directory error. Only an InvalidModified
  // status refuses the contact.
  auto status = verify_contact_document(data_folder, server_id, contact_file_name);
  if (!status) return std::unexpected(MessageError::from_directory(status.error()));
  if (*status == ContactStatus::InvalidModified)
    return std::unexpected(MessageError::contact_modified(std::string(contact_file_name)));
  return {};
}

}  // namespace

MessageResult<SealedOutgoingMessage> seal_outgoing_message(const std::filesystem::path& data_folder,
                                                           std::string_view server_id, const UnlockedKey& key,
                                                           std::string_view thread_id, std::string_view content,
                                                           const std::filesystem::path& outbox_file) {
  return seal_outgoing_message(std::make_shared<ConversationStore>(data_folder, std::string(server_id), key), thread_id,
                               content, outbox_file);
}

MessageResult<SealedOutgoingMessage> seal_outgoing_message(std::shared_ptr<ConversationStore> shared_store,
                                                           std::string_view thread_id, std::string_view content,
                                                           const std::filesystem::path& outbox_file) {
  // An empty or whitespace-only message is refused before the store is touched.
  if (!velnari_commun::has_non_white_space(content)) return std::unexpected(MessageError::of(Kind::EmptyMessage));
  ConversationStore& store = *shared_store;
  VELNARI_TRY(sealing, store.thread_sealing(thread_id));
  VELNARI_TRY(plan,
              plan_outgoing_message(store.data_folder(), store.server_id(), store.key(), thread_id, sealing, content));
  VELNARI_TRY(sealed,
              seal_planned_message(store.data_folder(), store.server_id(), store.key(), plan, content, outbox_file));
  // seal_planned_message leaves the store empty. record_outgoing_message later reaches the store
  // through this pointer.
  sealed.store = std::move(shared_store);
  return sealed;
}

MessageResult<PlannedMessage> plan_outgoing_message(const std::filesystem::path& data_folder,
                                                    std::string_view server_id, const UnlockedKey& key,
                                                    std::string_view thread_id, const ThreadSealing& sealing,
                                                    std::string_view content) {
  // Checked again here because plan_outgoing_message can also be called on its own.
  if (!velnari_commun::has_non_white_space(content)) return std::unexpected(MessageError::of(Kind::EmptyMessage));
  // The unlocked key must still match the key file in the data folder. Otherwise the call fails as
  // WrongKeyPassword.
  if (!key.matches_key_file(data_folder)) return std::unexpected(MessageError::of(Kind::WrongKeyPassword));
  const std::string& contact_file_name = sealing.contact_file_name;
  auto contact = load_contact_key(data_folder, server_id, contact_file_name);
  if (!contact) return std::unexpected(MessageError::contact_not_found(contact_file_name));
  if (auto ok = refuse_modified_contact(data_folder, server_id, contact_file_name); !ok)
    return std::unexpected(ok.error());

  // When the user's own identity cannot be loaded, both names are sent as "Inconnu".
  auto own = load_own_identity(data_folder);
  // Fields in order: thread, new random id, current Unix seconds, recipient key, first name, last
  // name, no certificate yet, not left out.
  PlannedMessage plan{std::string(thread_id),
                      new_local_id(),
                      now_unix_seconds(),
                      contact->public_key,
                      own ? own->firstname : "Inconnu",
                      own ? own->lastname : "Inconnu",
                      std::nullopt,
                      false};
  // The organisation certificate rides on messages until the thread holds one from the user.
  if (!sealing.user_wrote) plan.certificate = read_identity_document(data_folder, server_id);
  // A certificate made for a key the user no longer signs with (the key was
  // replaced since the import) would only get the message refused as forged.
  plan.certificate_left_out = plan.certificate && org_certificate_for_other_key(*plan.certificate, key.fingerprint());
  // certificate_left_out stays set so the caller can tell the user that the certificate was
  // dropped.
  if (plan.certificate_left_out) plan.certificate.reset();
  return plan;
}

MessageResult<SealedOutgoingMessage> seal_planned_message(const std::filesystem::path& data_folder,
                                                          std::string_view server_id, const UnlockedKey& key,
                                                          const PlannedMessage& plan, std::string_view content,
                                                          const std::filesystem::path& outbox_file) {
  // The transcript uses exactly the DER bytes that are base64-encoded into the message. The
  // receiver decodes those bytes and rebuilds the same transcript from them.
  const std::vector<std::uint8_t> contact_der = rsa_core::public_key_to_der(plan.recipient);
  std::optional<std::span<const std::uint8_t>> certificate_bytes;
  if (plan.certificate) certificate_bytes = std::span<const std::uint8_t>(*plan.certificate);
  auto transcript =
      message_transcript(plan.message_id, key.public_der(), contact_der, content, plan.timestamp, certificate_bytes);
  // The signature covers the certificate bytes too, so the certificate cannot be swapped without
  // breaking verification.
  auto signature = rsa_core::sign_pss_sha256(key.private_key(), transcript);

  ExchangedMessage message{
      plan.message_id,
      plan.sender_firstname,
      plan.sender_lastname,
      velnari_commun::base64_encode(key.public_der()),
      velnari_commun::base64_encode(contact_der),
      std::string(content),
      plan.timestamp,
      plan.certificate ? std::optional(velnari_commun::base64_encode(*plan.certificate)) : std::nullopt,
      velnari_commun::base64_encode(signature)};
  auto text = write_exchanged_message(message);
  if (!text) return std::unexpected(MessageError::serialization(text.error().message));
  // The limit applies to the final JSON text, including the signature and the certificate. When it
  // is exceeded, nothing is written.
  if (text->size() > kMaxExchangedMessageBytes) return std::unexpected(MessageError::of(Kind::MessageTooLong));
  // The file is sealed for the user's own key as well as the recipient's, so either private key
  // can open it.
  const std::array<rsa_core::RsaPublicKey, 2> recipients = {key.public_key(), plan.recipient};
  if (auto sealed = write_sealed_file(data_folder, server_id, text->bytes(), outbox_file, recipients); !sealed)
    return std::unexpected(sealed.error());
  return SealedOutgoingMessage{
      OutgoingMessage{plan.message_id, rsa_core::public_key_fingerprint(plan.recipient)}, plan.thread_id,
      StoredMessage{plan.message_id, true, std::string(content), plan.timestamp}, nullptr, plan.certificate_left_out};
}

// Must follow a successful seal that came through the shared-store overload, because it uses
// sealed.store.
MessageResult<void> record_outgoing_message(SealedOutgoingMessage& sealed) {
  return sealed.store->append_sent_message(sealed.thread_id, sealed.stored);
}

// Works the answer out again from the current state. It is true only when message_id is the user's
// first message in the thread and the current identity document is for a key other than the
// user's.
MessageResult<bool> left_certificate_out(ConversationStore& store, std::string_view thread_id,
                                         std::string_view message_id) {
  VELNARI_TRY(messages, store.thread(thread_id));
  auto first_mine = std::find_if(messages->begin(), messages->end(), [](const StoredMessage& m) { return m.from_me; });
  if (first_mine == messages->end() || first_mine->message_id != message_id) return false;
  auto certificate = read_identity_document(store.data_folder(), store.server_id());
  return certificate && org_certificate_for_other_key(*certificate, store.key().fingerprint());
}

MessageResult<OutgoingMessage> build_outgoing_message(const std::filesystem::path& data_folder,
                                                      std::string_view server_id, const UnlockedKey& key,
                                                      std::string_view thread_id, std::string_view content,
                                                      const std::filesystem::path& outbox_file) {
  VELNARI_TRY(sealed, seal_outgoing_message(data_folder, server_id, key, thread_id, content, outbox_file));
  // If recording fails, the sealed file has already been written to the outbox.
  if (auto recorded = record_outgoing_message(sealed); !recorded) return std::unexpected(recorded.error());
  return std::move(sealed.outgoing);
}

}  // namespace reraderavi
