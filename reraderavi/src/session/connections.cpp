/*
 * Opens the message transport for a server. A local-folder connection gives a folder transport;
 * any other connection goes through prepare_connection, which accepts only HTTP. That path takes
 * the account id, a stop token, the server's status batch size, the unlocked key and the token
 * cache from the session. It builds or reuses a pinned HTTPS client and fails when the content key
 * is locked. The overloads without a size read max_file_bytes from the server's session entry.
 */
#include "reraderavi/session/connections.hpp"

#include "reraderavi/session/local_folder_transport.hpp"
#include "velnari_commun/try.hpp"

namespace reraderavi {
namespace {

namespace client = reraderavi_protocole::client;
namespace wire = reraderavi_protocole::wire;

SessionError invalid_user_id() {
  return SessionError::transport(MessageTransportError::non_conforming_response("identifiant utilisateur invalide"));
}

}  // namespace

SessionResult<std::unique_ptr<MessageTransport>> open_transport(AppState& app, const Server& server) {
  return open_transport(app, server, server_info_value(app, server.server_id));
}

SessionResult<std::unique_ptr<MessageTransport>> open_transport(AppState& app, const Server& server,
                                                                std::optional<std::uint64_t> max_file_bytes) {
  auto info = server_connection_info(server);
  if (!info) return std::unexpected(SessionError::servers(info.error()));
  // The local folder transport needs no key, so it opens even while the content key is locked.
  if (const auto* local = std::get_if<wire::ConnectionInfo::RepertoireLocal>(&info->value)) {
    auto transport = LocalFolderTransport::create(local->chemin, server.server_user_id);
    if (!transport) return std::unexpected(SessionError::transport(transport.error()));
    return std::unique_ptr<MessageTransport>(std::move(*transport));
  }
  VELNARI_TRY(https, prepare_connection(app, server, max_file_bytes));
  return std::unique_ptr<MessageTransport>(std::move(https));
}

SessionResult<std::unique_ptr<HttpsTransport>> prepare_connection(AppState& app, const Server& server) {
  return prepare_connection(app, server, server_info_value(app, server.server_id));
}

SessionResult<std::unique_ptr<HttpsTransport>> prepare_connection(AppState& app, const Server& server,
                                                                  std::optional<std::uint64_t> max_file_bytes) {
  auto info = server_connection_info(server);
  if (!info) return std::unexpected(SessionError::servers(info.error()));
  // Any connection other than Http, including a local folder, is refused here as FileNotFound.
  const auto* http = std::get_if<wire::ConnectionInfo::Http>(&info->value);
  if (!http)
    return std::unexpected(
        SessionError::transport(MessageTransportError::of(MessageTransportError::Kind::FileNotFound)));
  // Before the client, which may load the system's authorities.
  auto account = parse_server_user_id(server.server_user_id);
  // Before the key: a lock from here on stops this transport's requests.
  velnari_commun::StopToken stop = session_stop_token(app);
  if (!account) return std::unexpected(invalid_user_id());
  auto sender = app.client_factory->build_https_client(http->url, http->tls_pins);
  if (!sender)
    return std::unexpected(SessionError::transport(MessageTransportError::non_conforming_response(
        "connexion impossible à préparer : " + client::format_transport_error(sender.error()))));

  // Uses the server's batch size when one is known, else the default. HttpsTransport then clamps
  // it to the range 1 to kMaxStatusBatch.
  const std::uint32_t status_batch = app.with_session([&](SessionState& s) {
    auto found = s.server_sessions.find(server.server_id);
    if (found == s.server_sessions.end() || !found->second.status_batch_max) return HttpsTransport::kDefaultStatusBatch;
    return *found->second.status_batch_max;
  });
  std::shared_ptr<const UnlockedKey> key;
  std::shared_ptr<TokenCache> token_cache;
  // Key and token cache are read in one lock. The cache comes from the server's entry, which
  // server_session creates when it is missing.
  app.with_session([&](SessionState& s) {
    if (!s.unlocked_key) return;
    key = s.unlocked_key;
    token_cache = s.server_session(server.server_id).token_cache;
  });
  if (!key) return std::unexpected(SessionError::content_key_locked());

  // The client is wrapped with the stop token, so a lock can stop this transport's requests.
  return std::make_unique<HttpsTransport>(http->url, client::with_stop(std::move(*sender), std::move(stop)),
                                          std::move(key), std::move(token_cache), *account, status_batch,
                                          HttpsTransport::kListLimit, max_file_bytes);
}

}  // namespace reraderavi
