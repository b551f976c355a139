/*
 * Carries messages over the HTTPS API for one account. Every request goes through with_token,
 * which uses the cached session token or authenticates when none is cached. It retries once with a
 * fresh token when the server refuses the token as unknown or expired. Sending deposits a file for
 * a recipient's fingerprint. Receiving lists messages, downloads them with digest checks, and
 * acknowledges or refuses them. Delivery states are queried in batches. The token cache is shared,
 * so a token renewed here is seen by every transport given the same cache.
 */
#include "reraderavi/session/https_transport.hpp"

#include "reraderavi/session/errors.hpp"
#include "aes_core/stream.hpp"
#include "velnari_commun/sha256.hpp"

#include <algorithm>

namespace reraderavi {
namespace {

namespace client = reraderavi_protocole::client;
namespace wire = reraderavi_protocole::wire;

// A hundred bytes a state is more than the known words need.
static_assert(std::uint64_t{HttpsTransport::kMaxStatusBatch} * 100 < client::kMaxAnswerBytes,
              "the answer to the largest batch fits the bound on a JSON answer");

// Only these two API codes trigger re-authentication; any other failure is returned unchanged.
bool is_token_refusal(const client::ClientError& error) {
  const auto* api = std::get_if<client::ApiError>(&error);
  return api && (api->code == static_cast<std::uint8_t>(client::ApiErrorCode::TokenUnknown) ||
                 api->code == static_cast<std::uint8_t>(client::ApiErrorCode::TokenExpired));
}

// The remote identifier of a listed message, read before any request.
TransportResult<wire::Id16> remote_id(const WaitingMessage& message) {
  const auto* remote = std::get_if<WaitingRemote>(&message);
  if (!remote) return std::unexpected(MessageTransportError::non_conforming_response("transport_id"));
  auto id = wire::id_from_hex(remote->transport_id);
  if (!id) return std::unexpected(MessageTransportError::non_conforming_response("transport_id"));
  return *id;
}

// delivered, received and undeliverable give 0, 1 and 2; any other word gives 3.
std::uint8_t state_code(std::string_view state) {
  if (state == "delivered") return 0;
  if (state == "received") return 1;
  if (state == "undeliverable") return 2;
  return 3;
}

}  // namespace

// The status batch is clamped to 1..kMaxStatusBatch, so 0 becomes 1. The download limit is the
// smaller of kMaxMessageFileBytes and max_recipients_file_size of the server's size, or
// kMaxMessageFileBytes alone when no size is known.
HttpsTransport::HttpsTransport(std::string base_url, std::shared_ptr<client::HttpRequestSender> client,
                               std::shared_ptr<const UnlockedKey> unlocked_key, std::shared_ptr<TokenCache> token_cache,
                               wire::Id16 account_id, std::uint32_t status_batch, std::uint32_t list_limit,
                               std::optional<std::uint64_t> max_file_bytes)
    : base_url_(std::move(base_url)),
      client_(std::move(client)),
      unlocked_key_(std::move(unlocked_key)),
      token_cache_(std::move(token_cache)),
      account_id_(account_id),
      status_batch_(std::clamp<std::uint32_t>(status_batch, 1, kMaxStatusBatch)),
      list_limit_(list_limit),
      max_download_bytes_(max_file_bytes
                              ? std::min(aes_core::max_recipients_file_size(*max_file_bytes), kMaxMessageFileBytes)
                              : kMaxMessageFileBytes) {}

// Stores the new session in the shared cache before returning it, replacing any older token.
client::ClientResult<std::shared_ptr<const client::ApiSession>> HttpsTransport::authenticate_and_cache() {
  auto session = client::authenticate(*client_, base_url_, account_id_, unlocked_key_->private_key());
  if (!session) return std::unexpected(session.error());
  auto shared = std::make_shared<const client::ApiSession>(std::move(*session));
  token_cache_->set(shared);
  return shared;
}

template <class T, class Call>
client::ClientResult<T> HttpsTransport::with_token(Call&& call) {
  auto session = token_cache_->get();
  if (!session) {
    auto fresh = authenticate_and_cache();
    if (!fresh) return std::unexpected(fresh.error());
    session = std::move(*fresh);
  }
  client::ClientResult<T> result = call(*session);
  // A success or a non-token error ends here. The retry after a renewed token is returned
  // unchecked, so a second refusal reaches the caller.
  if (result || !is_token_refusal(result.error())) return result;
  auto renewed = authenticate_and_cache();
  if (!renewed) return std::unexpected(renewed.error());
  return call(**renewed);
}

TransportResult<std::optional<std::string>> HttpsTransport::submit_message(std::span<const std::uint8_t> file_bytes,
                                                                           const rsa_core::Fingerprint& recipient) {
  auto deposited = with_token<wire::DepositResponse>([&](const client::ApiSession& session) {
    return client::deposit_message(*client_, session, unlocked_key_->private_key(), recipient, file_bytes);
  });
  if (deposited) return std::optional<std::string>(std::move(deposited->transport_id));
  // A deposit refused as already seen counts as sent when the refusal names its transport id, so
  // resending the same file does not fail.
  if (const auto* api = std::get_if<client::ApiError>(&deposited.error());
      api && api->code == static_cast<std::uint8_t>(client::ApiErrorCode::RefusedAlreadySeen) && api->transport_id)
    return std::optional<std::string>(*api->transport_id);
  return std::unexpected(map_client_error(deposited.error()));
}

TransportResult<std::vector<WaitingMessage>> HttpsTransport::list_waiting_messages() {
  auto listed = with_token<wire::MessageListResponse>(
      [&](const client::ApiSession& session) { return client::list_pending(*client_, session, list_limit_); });
  if (!listed) return std::unexpected(map_client_error(listed.error()));
  // A server answering beyond the limit asked for is not followed further.
  if (listed->messages.size() > list_limit_) listed->messages.resize(list_limit_);
  std::vector<WaitingMessage> waiting;
  waiting.reserve(listed->messages.size());
  // bytes32_from_hex's result is kept as is, even when no digest could be read. fetch_message
  // checks the listed digest only when one is present.
  for (auto& message : listed->messages)
    waiting.emplace_back(WaitingRemote{std::move(message.transport_id), wire::bytes32_from_hex(message.sha256)});
  return waiting;
}

TransportResult<std::vector<std::uint8_t>> HttpsTransport::fetch_message(const WaitingMessage& message) {
  auto id = remote_id(message);
  if (!id) return std::unexpected(id.error());
  auto downloaded = with_token<client::DownloadedMessage>([&](const client::ApiSession& session) {
    return client::download_message(*client_, session, *id, max_download_bytes_);
  });
  // An oversized download is reported as MessageTooLarge before other errors are mapped.
  if (!downloaded && client::is_download_too_large(downloaded.error()))
    return std::unexpected(MessageTransportError::of(MessageTransportError::Kind::MessageTooLarge));
  if (!downloaded) return std::unexpected(map_client_error(downloaded.error()));
  const auto digest = velnari_commun::sha256(downloaded->body);
  // This cannot throw, because remote_id already required a WaitingRemote.
  const auto& listed = std::get<WaitingRemote>(message).sha256;
  // The body must match every digest that is present: the one returned with the download and the
  // one from the listing.
  if ((downloaded->sha256 && *downloaded->sha256 != digest) || (listed && *listed != digest))
    return std::unexpected(MessageTransportError::of(MessageTransportError::Kind::Sha256Mismatch));
  return std::move(downloaded->body);
}

TransportResult<void> HttpsTransport::acknowledge_message(const WaitingMessage& message, bool refuse) {
  auto id = remote_id(message);
  if (!id) return std::unexpected(id.error());
  client::ClientResult<void> done;
  // Refusing and acknowledging are separate calls, both given the private key. Only a failure
  // matters; the answers themselves are dropped.
  if (refuse) {
    auto answer = with_token<wire::NackResponse>([&](const client::ApiSession& session) {
      return client::nack_message(*client_, session, unlocked_key_->private_key(), *id);
    });
    if (!answer) done = std::unexpected(answer.error());
  } else {
    auto answer = with_token<wire::AckResponse>([&](const client::ApiSession& session) {
      return client::ack_message(*client_, session, unlocked_key_->private_key(), *id);
    });
    if (!answer) done = std::unexpected(answer.error());
  }
  if (!done) return std::unexpected(map_client_error(done.error()));
  return {};
}

TransportResult<std::optional<std::vector<ReportedDelivery>>> HttpsTransport::query_delivery_states(
    std::span<const std::string> transport_ids) {
  std::vector<wire::Id16> ids;
  // Ids that fail id_from_hex are skipped silently and get no reported state.
  for (const auto& text : transport_ids)
    if (auto id = wire::id_from_hex(text)) ids.push_back(*id);
  std::vector<ReportedDelivery> reported;
  const std::size_t batch = status_batch_;
  // Sends batches of status_batch_ ids: 250 ids with a batch of 100 give requests of 100, 100 and
  // 50. One failing batch discards the states already gathered.
  for (std::size_t start = 0; start < ids.size(); start += batch) {
    std::span<const wire::Id16> part(ids.data() + start, std::min(batch, ids.size() - start));
    auto answer = with_token<wire::StatusResponse>(
        [&](const client::ApiSession& session) { return client::get_statuses(*client_, session, part); });
    if (!answer) return std::unexpected(map_client_error(answer.error()));
    for (auto& status : answer->statuses)
      reported.push_back(ReportedDelivery{std::move(status.transport_id), state_code(status.state)});
  }
  // Always holds a value here, even when no id was valid.
  return std::optional<std::vector<ReportedDelivery>>(std::move(reported));
}

void HttpsTransport::limit_requests_to(const velnari_commun::Deadline& deadline) {
  // A second bound adds to the first: the sooner one decides.
  client_ = client::with_deadline(std::move(client_), deadline);
}

TransportResult<bool> HttpsTransport::long_poll_messages(std::uint32_t wait_seconds) {
  auto answer = with_token<wire::WaitResponse>(
      [&](const client::ApiSession& session) { return client::wait_pending(*client_, session, wait_seconds); });
  if (!answer) return std::unexpected(map_client_error(answer.error()));
  // Returns the pending flag from the server's answer to the wait call.
  return answer->pending;
}

}  // namespace reraderavi
