/*
 * Implements the client side of the server API on top of an HttpRequestSender. A session is first
 * obtained by signing a server challenge; later calls carry its token to list, wait for, download,
 * acknowledge, refuse, query and deposit messages. Every call passes through exchange, which turns
 * oversize answers and transport failures into a ClientError and passes answers to check_response;
 * call adds parsing with a wire reader. Signed operations build a labelled byte message and sign
 * it with RSA-PSS SHA-256. The token and the messages holding it are built in SecretText and
 * SecureBytes.
 */
#include "reraderavi_protocole/client/api.hpp"

#include "rsa_core/sign.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_commun/byte_writer.hpp"
#include "velnari_commun/random.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_commun/sha256.hpp"

#include <algorithm>
#include <chrono>

namespace reraderavi_protocole::client {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::seconds;

// Ordinary JSON calls get 30 s; downloads and deposits, which carry whole files, get 120 s.
constexpr seconds kCallTimeout{30};
constexpr seconds kTransferTimeout{120};
constexpr std::string_view kJson = "application/json";

std::string trimmed(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url);
}

// A 32-bit big-endian label length, the label, then the fields unchanged.
template <class Out>
Out labelled(std::string_view label, std::initializer_list<std::span<const std::uint8_t>> fields) {
  Out out;
  velnari_commun::BasicByteWriter<Out> writer(out);
  // field writes the label after its 32-bit length; raw appends each field with no prefix, so
  // their sizes come from their types. Example, token message: 4 + 27 + 16 + 32 = 79 bytes.
  writer.field(label);
  for (auto field : fields) writer.raw(field);
  return out;
}

// Standard base64 of the RSA-PSS SHA-256 signature; the bearer token uses base64url instead.
std::string signature_text(const rsa_core::RsaPrivateKey& key, std::span<const std::uint8_t> message) {
  return velnari_commun::base64_encode(rsa_core::sign_pss_sha256(key, message));
}

constexpr std::string_view kAnswerTooLarge = "réponse du serveur trop grande";
constexpr std::string_view kFileTooLarge = "fichier reçu trop gros pour ce serveur";
constexpr std::string_view kHeadersTooLong = "en-têtes trop longs";

// One exchange: send, check the status, hand back the response. An answer
// beyond the request's bound, stopped by the sender or not, is `too_large`;
// header lines beyond theirs make an answer that does not conform, whatever
// its body.
ClientResult<HttpResponse> exchange(HttpRequestSender& sender, HttpRequest request,
                                    std::string_view too_large = kAnswerTooLarge) {
  // Read before the request is moved into send.
  const std::uint64_t bound = request.max_response_bytes;
  auto response = sender.send(std::move(request));
  // Checked both ways: a sender that returns a longer body despite max_response_bytes is refused,
  // and one that stops the transfer reports TooLarge. Either gives the caller's too_large text.
  const bool too_long =
      response ? response->body.size() > bound : response.error().kind == TransportErrorKind::TooLarge;
  if (too_long) return std::unexpected(ClientError{ProtocolError{std::string(too_large)}});
  // Too long header lines become a fixed protocol error rather than a transport error.
  if (!response && response.error().kind == TransportErrorKind::HeadersTooLarge)
    return std::unexpected(ClientError{ProtocolError{std::string(kHeadersTooLong)}});
  if (!response) return std::unexpected(ClientError{response.error()});
  // check_response turns any status outside 200-299 into an ApiError.
  return check_response(std::move(*response));
}

// One exchange whose answer body is read as a structure.
template <class T>
ClientResult<T> call(HttpRequestSender& sender, HttpRequest request,
                     wire::WireResult<T> (*read)(std::span<const std::uint8_t>)) {
  auto response = exchange(sender, std::move(request));
  if (!response) return std::unexpected(response.error());
  auto value = read(response->body);
  // A body that arrived but does not match the structure is a protocol error carrying the reader's
  // text.
  if (!value) return std::unexpected(ClientError{ProtocolError{value.error().message}});
  return std::move(*value);
}

// Carries no account header and no token: used only for the challenge and token calls, before a
// session exists.
HttpRequest json_post(std::string url, Bytes body) {
  return HttpRequest{
      HttpMethod::Post, std::move(url), {{"content-type", std::string(kJson)}}, std::move(body), kCallTimeout};
}

// A call of the session's account, carrying its token; `content_type` is added when given.
HttpRequest session_request(const ApiSession& session, HttpMethod method, std::string_view path, Bytes body,
                            seconds timeout, std::string_view content_type = {}) {
  HttpRequest request{method, session.base_url + std::string(path), auth_headers(session), std::move(body), timeout};
  // The account's header, then the token, then the content type.
  request.headers_before_authorization = request.headers.size();
  request.authorization = bearer_authorization(session);
  if (!content_type.empty()) request.headers.emplace_back("content-type", content_type);
  return request;
}

// Returns the first header named x-velnari-sha256 in any ASCII case; names of another length are
// skipped before lowercasing. A matching header whose value is not valid hex of 32 bytes gives
// nullopt at once; later headers are not searched.
std::optional<wire::Bytes32> announced_digest(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (name.size() != 16) continue;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower == "x-velnari-sha256") return wire::bytes32_from_hex(value);
  }
  return std::nullopt;
}

}  // namespace

// Signed with the account's key over the server's 32-byte nonce: 79 bytes, as traced above.
std::vector<std::uint8_t> token_signed_message(const wire::Id16& account, const wire::Bytes32& nonce) {
  return labelled<Bytes>("velnari-reraderavi/v1/token", {account, nonce});
}

velnari_commun::SecureBytes ack_signed_message(const ApiSession& session, const wire::Id16& transport_id) {
  // Label, server id, the session's 32-byte token and the transport id. The token makes the signed
  // bytes differ from one session to the next.
  return labelled<velnari_commun::SecureBytes>("velnari-reraderavi/v1/ack",
                                               {session.server_id, session.token, transport_id});
}

velnari_commun::SecureBytes nack_signed_message(const ApiSession& session, const wire::Id16& transport_id) {
  return labelled<velnari_commun::SecureBytes>("velnari-reraderavi/v1/nack",
                                               {session.server_id, session.token, transport_id});
}

velnari_commun::SecureBytes deposit_signed_message(const ApiSession& session, const rsa_core::Fingerprint& recipient,
                                                   const wire::Bytes32& file_sha256) {
  // Field order differs from ack and nack: server id, recipient, token, then the file digest.
  return labelled<velnari_commun::SecureBytes>("velnari-reraderavi/v1/depot",
                                               {session.server_id, recipient, session.token, file_sha256});
}

HeaderList auth_headers(const ApiSession& session) {
  HeaderList headers;
  headers.reserve(2);
  headers.emplace_back("x-velnari-server-id", wire::id_to_uuid_text(session.server_id));
  return headers;
}

velnari_commun::SecretText bearer_authorization(const ApiSession& session) {
  constexpr std::string_view kScheme = "Bearer ";
  velnari_commun::SecretText value;
  // Upper bound on the base64 length: 32 token bytes give (34 / 3) * 4 = 44, and unpadded
  // base64url needs 43, so 7 + 44 = 51 is enough.
  value.reserve(kScheme.size() + (session.token.size() + 2) / 3 * 4);
  value.append(kScheme);
  velnari_commun::base64url_append(session.token, value);
  return value;
}

// Long-poll seconds kept within 1 to 25: 0 becomes 1, 60 becomes 25.
std::uint32_t effective_wait(std::uint32_t wait_seconds) { return std::clamp<std::uint32_t>(wait_seconds, 1, 25); }

std::vector<std::uint8_t> multipart_body(std::string_view boundary, std::span<const std::uint8_t> meta_json,
                                         std::span<const std::uint8_t> file) {
  auto text = [](Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
  Bytes out;
  out.reserve(meta_json.size() + file.size() + 224 + 2 * boundary.size());
  // Two parts, meta then file, each with its own headers, then the closing "--boundary--". The
  // boundary is random (see deposit_message), so it is not expected inside meta or file.
  text(out, "--");
  text(out, boundary);
  text(out, "\r\nContent-Disposition: form-data; name=\"meta\"\r\nContent-Type: application/json\r\n\r\n");
  out.insert(out.end(), meta_json.begin(), meta_json.end());
  text(out, "\r\n--");
  text(out, boundary);
  text(out, "\r\nContent-Disposition: form-data; name=\"file\"\r\nContent-Type: application/octet-stream\r\n\r\n");
  out.insert(out.end(), file.begin(), file.end());
  text(out, "\r\n--");
  text(out, boundary);
  text(out, "--\r\n");
  return out;
}

ClientResult<ApiSession> authenticate(HttpRequestSender& sender, std::string_view base_url, const wire::Id16& account,
                                      const rsa_core::RsaPrivateKey& key) {
  return authenticate_with_operator(sender, base_url, account, key, std::nullopt);
}

ClientResult<ApiSession> authenticate_with_operator(HttpRequestSender& sender, std::string_view base_url,
                                                    const wire::Id16& account, const rsa_core::RsaPrivateKey& key,
                                                    std::optional<std::string_view> operator_certificate) {
  const std::string base = trimmed(base_url);
  const std::string server_id = wire::id_to_uuid_text(account);
  // The account goes out as UUID text, the same form as the x-velnari-server-id header.
  wire::ChallengeRequest challenge_request{server_id, std::nullopt};
  if (operator_certificate) challenge_request.operator_certificate = std::string(*operator_certificate);
  auto challenge =
      call(sender, json_post(base + "/v1/auth/challenge", wire::write_challenge_request(challenge_request)),
           wire::read_challenge_response);
  if (!challenge) return std::unexpected(challenge.error());

  auto nonce = velnari_commun::base64_decode(challenge->nonce);
  // The nonce must decode to exactly 32 bytes, so the copy below fills nonce32 exactly.
  if (!nonce || nonce->size() != 32) return std::unexpected(ClientError{ProtocolError{"défi"}});
  wire::Bytes32 nonce32{};
  std::copy(nonce->begin(), nonce->end(), nonce32.begin());

  wire::TokenRequest token_request{server_id, challenge->challenge_id,
                                   signature_text(key, token_signed_message(account, nonce32))};
  // exchange rather than call, so the raw body holding the token can be wiped once it is read.
  auto answer = exchange(sender, json_post(base + "/v1/auth/token", wire::write_token_request(token_request)));
  if (!answer) return std::unexpected(answer.error());
  auto token = wire::read_token_response(answer->body);
  // The answer carries the bearer token: no copy of it outlives this call but the session's.
  velnari_commun::wipe(answer->body);
  if (!token) return std::unexpected(ClientError{ProtocolError{token.error().message}});

  // Only 43 characters, the unpadded base64url of 32 bytes, are decoded, into wiping memory. The
  // text form is wiped whether or not decoding worked.
  auto raw = token->token.size() == 43 ? velnari_commun::base64url_decode_secure(token->token) : std::nullopt;
  velnari_commun::wipe(token->token);
  if (!raw || raw->size() != 32) return std::unexpected(ClientError{ProtocolError{"token"}});
  // The session keeps the trimmed base URL, which session_request later prefixes to every path.
  return ApiSession{base, account, std::move(*raw), token->expires_at};
}

ClientResult<wire::InfoResponse> get_info(HttpRequestSender& sender, std::string_view base_url) {
  // Needs no session: no account header and no token.
  return call(sender, HttpRequest{HttpMethod::Get, trimmed(base_url) + "/v1/info", {}, {}, kCallTimeout},
              wire::read_info_response);
}

ClientResult<wire::MessageListResponse> list_pending(HttpRequestSender& sender, const ApiSession& session,
                                                     std::uint32_t limit) {
  return call(
      sender,
      session_request(session, HttpMethod::Get, "/v1/messages?limit=" + std::to_string(limit), {}, kCallTimeout),
      wire::read_message_list_response);
}

ClientResult<wire::WaitResponse> wait_pending(HttpRequestSender& sender, const ApiSession& session,
                                              std::uint32_t wait_seconds) {
  std::uint32_t wait = effective_wait(wait_seconds);
  // The HTTP time-out is 15 s longer than the server's wait, so the long poll answers first: wait
  // 25 gives 40 s.
  return call(sender,
              session_request(session, HttpMethod::Get, "/v1/messages/wait?timeout=" + std::to_string(wait), {},
                              seconds(wait + 15)),
              wire::read_wait_response);
}

ClientResult<DownloadedMessage> download_message(HttpRequestSender& sender, const ApiSession& session,
                                                 const wire::Id16& transport_id, std::uint64_t max_bytes) {
  HttpRequest request =
      session_request(session, HttpMethod::Get, "/v1/messages/" + wire::id_to_hex(transport_id), {}, kTransferTimeout);
  // A body beyond max_bytes gives the kFileTooLarge text, which is_download_too_large recognises.
  request.max_response_bytes = max_bytes;
  auto response = exchange(sender, std::move(request), kFileTooLarge);
  if (!response) return std::unexpected(response.error());
  auto digest = announced_digest(response->headers);
  // The digest is nullopt when the header is missing or malformed; the body is not compared with
  // it here.
  return DownloadedMessage{std::move(response->body), digest};
}

bool is_download_too_large(const ClientError& error) {
  const auto* protocol = std::get_if<ProtocolError>(&error);
  // Matches by text, so it is true for any protocol error carrying exactly kFileTooLarge.
  return protocol && protocol->text == kFileTooLarge;
}

ClientResult<wire::AckResponse> ack_message(HttpRequestSender& sender, const ApiSession& session,
                                            const rsa_core::RsaPrivateKey& key, const wire::Id16& transport_id) {
  wire::SignatureBody body{signature_text(key, ack_signed_message(session, transport_id))};
  return call(sender,
              session_request(session, HttpMethod::Post, "/v1/messages/" + wire::id_to_hex(transport_id) + "/ack",
                              wire::write_signature_body(body), kCallTimeout, kJson),
              wire::read_ack_response);
}

ClientResult<wire::NackResponse> nack_message(HttpRequestSender& sender, const ApiSession& session,
                                              const rsa_core::RsaPrivateKey& key, const wire::Id16& transport_id) {
  wire::SignatureBody body{signature_text(key, nack_signed_message(session, transport_id))};
  return call(sender,
              session_request(session, HttpMethod::Post, "/v1/messages/" + wire::id_to_hex(transport_id) + "/nack",
                              wire::write_signature_body(body), kCallTimeout, kJson),
              wire::read_nack_response);
}

ClientResult<wire::StatusResponse> get_statuses(HttpRequestSender& sender, const ApiSession& session,
                                                std::span<const wire::Id16> transport_ids) {
  wire::StatusRequest request;
  // Ids become hex in the order given; their count is not checked here.
  for (const auto& id : transport_ids) request.transport_ids.push_back(wire::id_to_hex(id));
  return call(sender,
              session_request(session, HttpMethod::Post, "/v1/messages/status", wire::write_status_request(request),
                              kCallTimeout, kJson),
              wire::read_status_response);
}

ClientResult<wire::DepositResponse> deposit_message(HttpRequestSender& sender, const ApiSession& session,
                                                    const rsa_core::RsaPrivateKey& key,
                                                    const rsa_core::Fingerprint& recipient,
                                                    std::span<const std::uint8_t> file) {
  // The file's SHA-256 goes as hex in the meta part and as raw bytes into the signed message.
  wire::Bytes32 digest = velnari_commun::sha256(file);
  wire::DepositMeta meta{wire::hex_encode(recipient), wire::bytes32_to_hex(digest),
                         signature_text(key, deposit_signed_message(session, recipient, digest))};
  // "velnari-" followed by 32 hex characters from 16 random bytes, fresh for each deposit.
  std::string boundary = "velnari-" + wire::hex_encode(velnari_commun::random_array<16>());
  return call(sender,
              session_request(session, HttpMethod::Post, "/v1/messages",
                              multipart_body(boundary, wire::write_deposit_meta(meta), file), kTransferTimeout,
                              "multipart/form-data; boundary=" + boundary),
              wire::read_deposit_response);
}

}  // namespace reraderavi_protocole::client
