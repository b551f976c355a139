#pragma once

// The server API, version 1: each call is exactly one exchange through an
// HttpRequestSender, never repeated; the caller keeps the session and decides
// when to authenticate again.

#include "reraderavi_protocole/client/errors.hpp"
#include "reraderavi_protocole/client/http.hpp"
#include "reraderavi_protocole/wire/ids.hpp"
#include "reraderavi_protocole/wire/types.hpp"
#include "rsa_core/keys.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reraderavi_protocole::client {

struct ApiSession {
  std::string base_url;  // without trailing '/'
  wire::Id16 server_id{};
  velnari_commun::SecureBytes token;  // the bearer token's 32 bytes
  std::int64_t expires_at = 0;
};

struct DownloadedMessage {
  std::vector<std::uint8_t> body;
  // From the "x-velnari-sha256" header when it holds 64 lowercase hexadecimal digits.
  std::optional<wire::Bytes32> sha256;
};

ClientResult<ApiSession> authenticate(HttpRequestSender& sender, std::string_view base_url, const wire::Id16& account,
                                      const rsa_core::RsaPrivateKey& key);
ClientResult<ApiSession> authenticate_with_operator(HttpRequestSender& sender, std::string_view base_url,
                                                    const wire::Id16& account, const rsa_core::RsaPrivateKey& key,
                                                    std::optional<std::string_view> operator_certificate);

ClientResult<wire::InfoResponse> get_info(HttpRequestSender& sender, std::string_view base_url);
ClientResult<wire::MessageListResponse> list_pending(HttpRequestSender& sender, const ApiSession& session,
                                                     std::uint32_t limit);
// The wait is brought into 1 to 25 seconds; the request allows 15 seconds more.
ClientResult<wire::WaitResponse> wait_pending(HttpRequestSender& sender, const ApiSession& session,
                                              std::uint32_t wait_seconds);
// What a download may hold when the caller knows no tighter bound.
inline constexpr std::uint64_t kDefaultMaxDownloadBytes = std::uint64_t{64} << 20;
// Every other answer is at most kMaxAnswerBytes ("réponse du serveur trop
// grande"); a download at most `max_bytes` ("fichier reçu trop gros pour ce
// serveur"). Either is a ProtocolError, and the body is dropped. Header lines
// beyond kMaxHeaderBytes, on any call, are the ProtocolError "en-têtes trop
// longs": a fault of that answer, not of the file.
ClientResult<DownloadedMessage> download_message(HttpRequestSender& sender, const ApiSession& session,
                                                 const wire::Id16& transport_id,
                                                 std::uint64_t max_bytes = kDefaultMaxDownloadBytes);
// Whether a download failed only because its body went beyond its bound.
bool is_download_too_large(const ClientError& error);
ClientResult<wire::AckResponse> ack_message(HttpRequestSender& sender, const ApiSession& session,
                                            const rsa_core::RsaPrivateKey& key, const wire::Id16& transport_id);
ClientResult<wire::NackResponse> nack_message(HttpRequestSender& sender, const ApiSession& session,
                                              const rsa_core::RsaPrivateKey& key, const wire::Id16& transport_id);
ClientResult<wire::StatusResponse> get_statuses(HttpRequestSender& sender, const ApiSession& session,
                                                std::span<const wire::Id16> transport_ids);
ClientResult<wire::DepositResponse> deposit_message(HttpRequestSender& sender, const ApiSession& session,
                                                    const rsa_core::RsaPrivateKey& key,
                                                    const rsa_core::Fingerprint& recipient,
                                                    std::span<const std::uint8_t> file);

// The pieces of the requests, as they are signed and sent; those holding the
// token are kept in memory that wipes itself.
std::vector<std::uint8_t> token_signed_message(const wire::Id16& account, const wire::Bytes32& nonce);
velnari_commun::SecureBytes ack_signed_message(const ApiSession& session, const wire::Id16& transport_id);
velnari_commun::SecureBytes nack_signed_message(const ApiSession& session, const wire::Id16& transport_id);
velnari_commun::SecureBytes deposit_signed_message(const ApiSession& session, const rsa_core::Fingerprint& recipient,
                                                   const wire::Bytes32& file_sha256);
// The account header of an authenticated call.
HeaderList auth_headers(const ApiSession& session);
// "Bearer " and the token in base64url, the value of its authorization header.
velnari_commun::SecretText bearer_authorization(const ApiSession& session);
std::uint32_t effective_wait(std::uint32_t wait_seconds);
std::vector<std::uint8_t> multipart_body(std::string_view boundary, std::span<const std::uint8_t> meta_json,
                                         std::span<const std::uint8_t> file);

}  // namespace reraderavi_protocole::client
