#pragma once

// The message transport over a server's HTTPS API. Every call uses the
// server's cached bearer session; a call refused because that session is
// unknown or expired is made once more after one new authentication.

#include "reraderavi/session/session_state.hpp"
#include "reraderavi/store/outbox/transport.hpp"
#include "reraderavi/store/keys/unlocked_key.hpp"
#include "reraderavi_protocole/client/api.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace reraderavi {

class HttpsTransport final : public MessageTransport {
 public:
  static constexpr std::uint32_t kListLimit = kMaxListedMessages;
  static constexpr std::uint32_t kDefaultStatusBatch = 100;
  // The most identifiers one delivery-state request carries, whatever the
  // server announces. The answer to a batch must fit the client's bound on a
  // JSON answer (kMaxAnswerBytes, 1 MiB): 1000 states, about 76 bytes each,
  // take under 80 kB, while a batch of hundreds of thousands would fail at
  // every synchronisation. The least is 1: a server announcing 0 (which no
  // server can mean) takes one identifier per request.
  static constexpr std::uint32_t kMaxStatusBatch = 1000;

  HttpsTransport(std::string base_url, std::shared_ptr<reraderavi_protocole::client::HttpRequestSender> client,
                 std::shared_ptr<const UnlockedKey> unlocked_key, std::shared_ptr<TokenCache> token_cache,
                 reraderavi_protocole::wire::Id16 account_id, std::uint32_t status_batch,
                 std::uint32_t list_limit = kListLimit, std::optional<std::uint64_t> max_file_bytes = std::nullopt);

  // A refusal "refused_already_seen" that names a transport identifier is a
  // success with that identifier: the server already holds the file.
  TransportResult<std::optional<std::string>> submit_message(std::span<const std::uint8_t> file_bytes,
                                                             const rsa_core::Fingerprint& recipient) override;
  // One listing of at most list_limit messages; the rest waits for the next one.
  TransportResult<std::vector<WaitingMessage>> list_waiting_messages() override;
  // Sha256Mismatch when the body differs from a digest announced by the
  // response header or by the listing. A body beyond the server's file-size
  // limit and the envelope's overhead, or beyond kMaxMessageFileBytes whatever
  // the server allows, is not taken: MessageTooLarge.
  TransportResult<std::vector<std::uint8_t>> fetch_message(const WaitingMessage& message) override;
  TransportResult<void> acknowledge_message(const WaitingMessage& message, bool refuse) override;
  // In batches of status_batch identifiers; identifiers that are not 32
  // lowercase hexadecimal digits are left out.
  TransportResult<std::optional<std::vector<ReportedDelivery>>> query_delivery_states(
      std::span<const std::string> transport_ids) override;

  // Logins after a refused token included: the client's requests are bounded
  // by `deadline` from now on.
  void limit_requests_to(const velnari_commun::Deadline& deadline) override;

  // Whether messages are waiting; the wait is brought into 1 to 25 seconds.
  TransportResult<bool> long_poll_messages(std::uint32_t wait_seconds);

  const std::string& base_url() const noexcept { return base_url_; }
  // The server's status_batch_max brought into 1 to kMaxStatusBatch.
  std::uint32_t status_batch() const noexcept { return status_batch_; }
  std::uint32_t list_limit() const noexcept { return list_limit_; }

 private:
  template <class T, class Call>
  reraderavi_protocole::client::ClientResult<T> with_token(Call&& call);
  reraderavi_protocole::client::ClientResult<std::shared_ptr<const reraderavi_protocole::client::ApiSession>>
  authenticate_and_cache();

  std::string base_url_;
  std::shared_ptr<reraderavi_protocole::client::HttpRequestSender> client_;
  std::shared_ptr<const UnlockedKey> unlocked_key_;
  std::shared_ptr<TokenCache> token_cache_;
  reraderavi_protocole::wire::Id16 account_id_;
  std::uint32_t status_batch_;
  std::uint32_t list_limit_;
  std::uint64_t max_download_bytes_;
};

inline TransportResult<bool> long_poll_messages(HttpsTransport& transport, std::uint32_t wait_seconds) {
  return transport.long_poll_messages(wait_seconds);
}

}  // namespace reraderavi
