#include "velnari_test_support/loopback_server.hpp"

#include "velnari_commun/base64.hpp"
#include "velnari_commun/hex.hpp"
#include "velnari_commun/random.hpp"
#include "velnari_commun/secure_buffer.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velnari_test_support {
namespace {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// ---- keys, certificates, digests ----

struct Identity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("serveur de test : ") + what);
}

Identity make_identity(long not_before_days, long not_after_days) {
  Identity id;
  id.key = EVP_EC_gen("P-256");
  id.cert = X509_new();
  check(id.key && id.cert, "génération de clé");
  X509_set_version(id.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(id.cert), static_cast<long>(velnari_commun::random_array<4>()[0]) + 1);
  X509_gmtime_adj(X509_getm_notBefore(id.cert), not_before_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(id.cert), not_after_days * 86400);
  X509_NAME* name = X509_get_subject_name(id.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(id.cert, name);
  X509_set_pubkey(id.cert, id.key);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, id.cert, id.cert, nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost");
  check(san != nullptr, "extension du certificat");
  X509_add_ext(id.cert, san, -1);
  X509_EXTENSION_free(san);
  check(X509_sign(id.cert, id.key, EVP_sha256()) > 0, "signature du certificat");
  return id;
}

// Made once per process and kept until it ends.
const Identity& identity(TlsIdentity which) {
  static const std::array<Identity, 3> all = {make_identity(-1, 30), make_identity(-1, 30), make_identity(-30, -1)};
  return all[static_cast<std::size_t>(which)];
}

Fingerprint sha256(std::span<const std::uint8_t> data) {
  Fingerprint out{};
  unsigned int len = 0;
  check(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) == 1, "SHA-256");
  return out;
}

Fingerprint spki_fingerprint(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  check(len > 0, "encodage SPKI");
  Fingerprint fp = sha256({der, static_cast<std::size_t>(len)});
  OPENSSL_free(der);
  return fp;
}

std::shared_ptr<EVP_PKEY> read_key(std::string_view pem) {
  auto read = [pem](bool is_public) -> EVP_PKEY* {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    return is_public ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)
                     : PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  };
  EVP_PKEY* key = read(true);
  if (!key) key = read(false);
  check(key != nullptr, "clé PEM illisible");
  return {key, EVP_PKEY_free};
}

bool verify_pss(EVP_PKEY* key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  return md && EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, key) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
         EVP_DigestVerify(md.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// A label length (32-bit big-endian), the label, then the fixed-size fields.
Bytes signed_message(std::string_view label, std::initializer_list<std::span<const std::uint8_t>> fields) {
  Bytes out = {0, 0, 0, static_cast<std::uint8_t>(label.size())};
  for (char c : label) out.push_back(static_cast<std::uint8_t>(c));
  for (auto f : fields) std::copy(f.begin(), f.end(), std::back_inserter(out));
  return out;
}

std::string uuid_text(const AccountId& id) {
  std::string hex = velnari_commun::hex_lower(id);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> from_hex(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  if (!velnari_commun::hex_lower_decode_into(text, out)) return std::nullopt;
  return out;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// ---- answers and script rules ----

struct Answer {
  int status = 200;
  std::optional<Json> json;
  std::string raw;
  std::string content_type = "application/json";
  HeaderPairs headers;
};

Answer refusal(int status, std::string code, std::string message, std::optional<std::string> transport_id = {}) {
  Json detail = {{"code", std::move(code)}, {"message", std::move(message)}};
  if (transport_id) detail["transport_id"] = *transport_id;
  return Answer{status, Json{{"error", detail}}, {}, "application/json", {}};
}

enum class Effect { Delay, Refuse, Redirect, Raw, Drop, UndefinedKey, ExtraHeaders, WrongDigest };

struct Rule {
  Endpoint endpoint;
  Effect effect;
  int remaining;
  std::chrono::milliseconds pause{0};
  Answer answer;  // Refuse and Raw
  std::string key;
  HeaderPairs headers;
};

bool replaces_answer(Effect e) {
  return e == Effect::Refuse || e == Effect::Redirect || e == Effect::Raw || e == Effect::Drop;
}

struct Account {
  AccountId id{};
  std::shared_ptr<EVP_PKEY> key;
  Fingerprint fingerprint{};
};

struct Token {
  AccountId account{};
  Bytes raw;
  std::int64_t expires_at = 0;
  bool expired = false;
};

struct Challenge {
  AccountId account{};
  Bytes nonce;
};

// Who makes an authenticated call, and with which token.
struct Caller {
  const Account* account = nullptr;
  Bytes token;
};

using Parts = std::vector<httplib::MultipartFormData>;

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return std::nullopt;
}

struct LoopbackServer::State {
  LoopbackOptions options;
  httplib::SSLServer server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable changed;  // deposits and shutdown
  bool stopping = false;
  std::map<AccountId, Account> accounts;
  std::map<Fingerprint, std::vector<std::string>> boxes;  // transport ids in deposit order
  std::map<std::string, StoredMessage> stored;
  std::map<std::string, Challenge> challenges;
  std::map<std::string, Token> tokens;  // by the token's text
  std::vector<Rule> rules;
  std::vector<RecordedRequest> recorded;
  std::map<Endpoint, std::size_t> counts;
  std::size_t handshakes = 0;

  explicit State(LoopbackOptions opts);
  void start();
  void stop();
  void route();

  using Handler = Answer (State::*)(const httplib::Request&, const Caller&, const Parts&);
  void serve(Endpoint endpoint, bool authenticated, Handler handler, const httplib::Request& req,
             httplib::Response& res, const Parts& parts = {});
  std::optional<Answer> check_token(const httplib::Request& req, Caller& caller);
  void record(Endpoint endpoint, const httplib::Request& req, const Parts& parts);
  std::vector<Rule> take_rules(Endpoint endpoint);
  void add(Rule rule) {
    std::lock_guard lock(mutex);
    rules.push_back(std::move(rule));
  }
  bool pause(std::chrono::milliseconds duration);
  std::string store_message(const Fingerprint& recipient, Bytes bytes, std::optional<AccountId> sender);
  StoredMessage* in_box(const Account& account, const std::string& id);

  Answer on_challenge(const httplib::Request& req, const Caller&, const Parts&);
  Answer on_token(const httplib::Request& req, const Caller&, const Parts&);
  Answer on_info(const httplib::Request& req, const Caller&, const Parts&);
  Answer on_list(const httplib::Request& req, const Caller& caller, const Parts&);
  Answer on_wait(const httplib::Request& req, const Caller& caller, const Parts&);
  Answer on_download(const httplib::Request& req, const Caller& caller, const Parts&);
  Answer on_ack(const httplib::Request& req, const Caller& caller, const Parts&);
  Answer on_nack(const httplib::Request& req, const Caller& caller, const Parts&);
  Answer acknowledge(const httplib::Request& req, const Caller& caller, bool accept);
  Answer on_status(const httplib::Request& req, const Caller& caller, const Parts&);
  Answer on_deposit(const httplib::Request& req, const Caller& caller, const Parts& parts);
};

namespace {

int handshake_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void count_handshake(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
  auto* state = static_cast<LoopbackServer::State*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), handshake_index()));
  std::lock_guard lock(state->mutex);
  ++state->handshakes;
}

std::optional<Json> json_body(const httplib::Request& req, std::initializer_list<const char*> keys) {
  if (req.get_header_value("Content-Type") != "application/json") return std::nullopt;
  Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  for (const auto& [k, v] : body.items()) {
    bool known = false;
    for (const char* key : keys) known = known || k == key;
    if (!known) return std::nullopt;
  }
  return body;
}

std::optional<Bytes> signature_of(const Json& body) {
  if (!body.contains("signature") || !body["signature"].is_string()) return std::nullopt;
  return velnari_commun::base64_decode(body["signature"].get<std::string>());
}

}  // namespace

LoopbackServer::State::State(LoopbackOptions opts)
    : options(std::move(opts)), server([this](SSL_CTX& ctx) {
        const Identity& id = identity(options.identity);
        int version = options.tls12_only ? TLS1_2_VERSION : TLS1_3_VERSION;
        SSL_CTX_set_ex_data(&ctx, handshake_index(), this);
        SSL_CTX_set_info_callback(&ctx, count_handshake);
        // Without tickets every connection is one full handshake, counted once.
        SSL_CTX_set_num_tickets(&ctx, 0);
        return SSL_CTX_set_min_proto_version(&ctx, version) == 1 && SSL_CTX_set_max_proto_version(&ctx, version) == 1 &&
               SSL_CTX_use_certificate(&ctx, id.cert) == 1 && SSL_CTX_use_PrivateKey(&ctx, id.key) == 1;
      }) {}

void LoopbackServer::State::start() {
  check(server.is_valid(), "contexte TLS");
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000000);
  server.set_keep_alive_timeout(5);
  route();
  port = server.bind_to_any_port("127.0.0.1");
  check(port > 0, "port d'écoute");
  thread = std::thread([this] { server.listen_after_bind(); });
}

void LoopbackServer::State::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  server.stop();
  if (thread.joinable()) thread.join();
}

void LoopbackServer::State::route() {
  auto bind = [this](Endpoint e, bool auth, Handler h) {
    return [this, e, auth, h](const httplib::Request& req, httplib::Response& res) { serve(e, auth, h, req, res); };
  };
  const std::string id = "([0-9a-f]{32})";
  server.Post("/v1/auth/challenge", bind(Endpoint::Challenge, false, &State::on_challenge));
  server.Post("/v1/auth/token", bind(Endpoint::Token, false, &State::on_token));
  server.Get("/v1/info", bind(Endpoint::Info, false, &State::on_info));
  server.Get("/v1/messages", bind(Endpoint::List, true, &State::on_list));
  server.Get("/v1/messages/wait", bind(Endpoint::Wait, true, &State::on_wait));
  server.Get("/v1/messages/" + id, bind(Endpoint::Download, true, &State::on_download));
  server.Post("/v1/messages/" + id + "/ack", bind(Endpoint::Ack, true, &State::on_ack));
  server.Post("/v1/messages/" + id + "/nack", bind(Endpoint::Nack, true, &State::on_nack));
  server.Post("/v1/messages/status", bind(Endpoint::Status, true, &State::on_status));
  // The deposit reads its parts itself so that their order is kept.
  server.Post("/v1/messages", [this](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
    Parts parts;
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& header) {
            parts.push_back(header);
            return true;
          },
          [&](const char* data, std::size_t n) {
            parts.back().content.append(data, n);
            return true;
          });
    } else {
      reader([](const char*, std::size_t) { return true; });
    }
    serve(Endpoint::Deposit, true, &State::on_deposit, req, res, parts);
  });
}

void LoopbackServer::State::record(Endpoint endpoint, const httplib::Request& req, const Parts& parts) {
  RecordedRequest r;
  r.method = req.method;
  r.target = req.target;
  for (const auto& [n, v] : req.headers) r.headers.emplace_back(lower(n), v);
  r.body = req.body;
  for (const auto& part : parts) r.parts.emplace_back(part.name, part.content_type);
  r.tls_version = req.ssl ? SSL_get_version(req.ssl) : "";
  std::lock_guard lock(mutex);
  recorded.push_back(std::move(r));
  ++counts[endpoint];
}

std::vector<Rule> LoopbackServer::State::take_rules(Endpoint endpoint) {
  std::lock_guard lock(mutex);
  std::vector<Rule> taken;
  bool replaced = false;
  for (Rule& rule : rules) {
    if (rule.remaining == 0 || (rule.endpoint != endpoint && rule.endpoint != Endpoint::Any)) continue;
    if (rule.effect == Effect::WrongDigest && endpoint != Endpoint::Download) continue;
    if (replaces_answer(rule.effect)) {
      if (replaced) continue;
      replaced = true;
    }
    if (rule.remaining > 0) --rule.remaining;
    taken.push_back(rule);
  }
  return taken;
}

bool LoopbackServer::State::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex);
  return !changed.wait_for(lock, duration, [this] { return stopping; });
}

void LoopbackServer::State::serve(Endpoint endpoint, bool authenticated, Handler handler,
                                  const httplib::Request& req, httplib::Response& res, const Parts& parts) {
  record(endpoint, req, parts);
  std::vector<Rule> rules_now = take_rules(endpoint);
  std::optional<Answer> answer;
  for (const Rule& rule : rules_now) {
    if (rule.effect == Effect::Delay && !pause(rule.pause)) answer = refusal(503, "internal", "arrêt du serveur");
    if (answer) break;
    if (rule.effect == Effect::Drop) {
      ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
      return;
    }
    if (rule.effect == Effect::Refuse || rule.effect == Effect::Raw) answer = rule.answer;
    if (rule.effect == Effect::Redirect)
      answer = Answer{302, std::nullopt, "", "text/plain", {{"Location", "https://127.0.0.1:" + std::to_string(port) + "/v1/info"}}};
  }
  if (!answer) {
    Caller caller;
    if (authenticated) answer = check_token(req, caller);
    if (!answer) answer = (this->*handler)(req, caller, parts);
  }
  for (const Rule& rule : rules_now) {
    if (rule.effect == Effect::UndefinedKey && answer->json && answer->json->is_object()) (*answer->json)[rule.key] = nullptr;
    if (rule.effect == Effect::ExtraHeaders)
      answer->headers.insert(answer->headers.end(), rule.headers.begin(), rule.headers.end());
    if (rule.effect == Effect::WrongDigest)
      for (auto& [n, v] : answer->headers)
        if (n == "x-velnari-sha256") v = velnari_commun::hex_lower(sha256(velnari_commun::as_bytes(v)));
  }
  res.status = answer->status;
  for (const auto& [n, v] : answer->headers) res.set_header(n.c_str(), v);
  res.set_content(answer->json ? answer->json->dump() : answer->raw, answer->content_type.c_str());
}

std::optional<Answer> LoopbackServer::State::check_token(const httplib::Request& req, Caller& caller) {
  std::string auth = req.get_header_value("Authorization");
  if (!auth.starts_with("Bearer ")) return refusal(401, "auth_failed", "jeton absent");
  std::lock_guard lock(mutex);
  auto token = tokens.find(auth.substr(7));
  if (token == tokens.end()) return refusal(401, "token_unknown", "jeton inconnu");
  if (token->second.expired || token->second.expires_at < now_seconds())
    return refusal(401, "token_expired", "jeton expiré");
  if (req.get_header_value("x-velnari-server-id") != uuid_text(token->second.account))
    return refusal(401, "auth_failed", "compte et jeton ne correspondent pas");
  caller.account = &accounts.at(token->second.account);
  caller.token = token->second.raw;
  return std::nullopt;
}

std::string LoopbackServer::State::store_message(const Fingerprint& recipient, Bytes bytes,
                                                 std::optional<AccountId> sender) {
  StoredMessage m;
  m.transport_id = velnari_commun::hex_lower(velnari_commun::random_array<16>());
  m.sender = sender;
  m.recipient = recipient;
  m.sha256 = velnari_commun::hex_lower(sha256(bytes));
  m.bytes = std::move(bytes);
  m.deposited_at = now_seconds();
  m.state = "delivered";
  std::string id = m.transport_id;
  {
    std::lock_guard lock(mutex);
    boxes[recipient].push_back(id);
    stored.emplace(id, std::move(m));
  }
  changed.notify_all();
  return id;
}

StoredMessage* LoopbackServer::State::in_box(const Account& account, const std::string& id) {
  auto it = stored.find(id);
  if (it == stored.end() || it->second.recipient != account.fingerprint || it->second.quarantined) return nullptr;
  return &it->second;
}

// ---- endpoints ----

Answer LoopbackServer::State::on_challenge(const httplib::Request& req, const Caller&, const Parts&) {
  auto body = json_body(req, {"server_id", "operator_certificate"});
  if (!body || !(*body)["server_id"].is_string()) return refusal(400, "bad_request", "corps invalide");
  std::lock_guard lock(mutex);
  for (const auto& [id, account] : accounts) {
    if (uuid_text(id) != (*body)["server_id"].get<std::string>()) continue;
    std::string challenge_id = velnari_commun::hex_lower(velnari_commun::random_array<16>());
    auto nonce = velnari_commun::random_array<32>();
    challenges[challenge_id] = Challenge{id, Bytes(nonce.begin(), nonce.end())};
    return Answer{200, Json{{"challenge_id", challenge_id}, {"nonce", velnari_commun::base64_encode(nonce)},
                            {"expires_in", 300}}};
  }
  return refusal(401, "auth_failed", "compte inconnu");
}

Answer LoopbackServer::State::on_token(const httplib::Request& req, const Caller&, const Parts&) {
  auto body = json_body(req, {"server_id", "challenge_id", "signature"});
  if (!body || !(*body)["server_id"].is_string() || !(*body)["challenge_id"].is_string())
    return refusal(400, "bad_request", "corps invalide");
  auto signature = signature_of(*body);
  std::lock_guard lock(mutex);
  auto challenge = challenges.find((*body)["challenge_id"].get<std::string>());
  if (challenge == challenges.end() || uuid_text(challenge->second.account) != (*body)["server_id"].get<std::string>())
    return refusal(401, "auth_failed", "défi inconnu");
  Challenge c = challenge->second;
  challenges.erase(challenge);
  const Account& account = accounts.at(c.account);
  Bytes message = signed_message("velnari-reraderavi/v1/token", {account.id, c.nonce});
  if (!signature || !verify_pss(account.key.get(), message, *signature))
    return refusal(401, "signature_invalid", "signature du jeton invalide");
  auto raw = velnari_commun::random_array<32>();
  std::string text = velnari_commun::base64url_encode(raw);
  std::int64_t expires_at = now_seconds() + options.token_lifetime;
  tokens[text] = Token{account.id, Bytes(raw.begin(), raw.end()), expires_at, false};
  return Answer{200, Json{{"token", text}, {"expires_at", expires_at}, {"server_time", now_seconds()}}};
}

Answer LoopbackServer::State::on_info(const httplib::Request&, const Caller&, const Parts&) {
  std::lock_guard lock(mutex);
  Json out = {{"protocol", options.protocol}, {"server_time", now_seconds()}, {"ready", options.ready}};
  if (options.reason) out["reason"] = *options.reason;
  out["max_file_bytes"] = options.max_file_bytes;
  out["status_batch_max"] = options.status_batch_max;
  return Answer{200, out};
}

Answer LoopbackServer::State::on_list(const httplib::Request& req, const Caller& caller, const Parts&) {
  std::uint64_t limit = 0;
  try {
    limit = std::stoull(req.get_param_value("limit"));
  } catch (const std::exception&) {
    return refusal(400, "bad_request", "limite invalide");
  }
  std::lock_guard lock(mutex);
  Json messages = Json::array();
  bool more = false;
  for (const auto& id : boxes[caller.account->fingerprint]) {
    const StoredMessage& m = stored.at(id);
    if (m.acknowledged || m.quarantined) continue;
    if (messages.size() == limit) {
      more = true;
      break;
    }
    messages.push_back({{"transport_id", m.transport_id}, {"size", m.bytes.size()}, {"sha256", m.sha256},
                        {"deposited_at", m.deposited_at}});
  }
  return Answer{200, Json{{"messages", messages}, {"more", more}}};
}

Answer LoopbackServer::State::on_wait(const httplib::Request& req, const Caller& caller, const Parts&) {
  long seconds = std::atol(req.get_param_value("timeout").c_str());
  if (seconds < 1 || seconds > 25) return refusal(400, "bad_request", "attente invalide");
  auto waiting = [&] {
    for (const auto& id : boxes[caller.account->fingerprint])
      if (!stored.at(id).acknowledged && !stored.at(id).quarantined) return true;
    return false;
  };
  std::unique_lock lock(mutex);
  changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return stopping || waiting(); });
  return Answer{200, Json{{"pending", waiting()}}};
}

Answer LoopbackServer::State::on_download(const httplib::Request& req, const Caller& caller, const Parts&) {
  std::lock_guard lock(mutex);
  const StoredMessage* m = in_box(*caller.account, req.matches[1]);
  if (!m) return refusal(404, "not_found", "message inconnu", std::string(req.matches[1]));
  return Answer{200, std::nullopt, std::string(m->bytes.begin(), m->bytes.end()), "application/octet-stream",
                {{"x-velnari-sha256", m->sha256}}};
}

Answer LoopbackServer::State::on_ack(const httplib::Request& req, const Caller& caller, const Parts&) {
  return acknowledge(req, caller, true);
}

Answer LoopbackServer::State::on_nack(const httplib::Request& req, const Caller& caller, const Parts&) {
  return acknowledge(req, caller, false);
}

Answer LoopbackServer::State::acknowledge(const httplib::Request& req, const Caller& caller, bool accept) {
  std::string id = req.matches[1];
  auto body = json_body(req, {"signature"});
  auto signature = body ? signature_of(*body) : std::nullopt;
  if (!signature) return refusal(400, "bad_request", "corps invalide", id);
  std::lock_guard lock(mutex);
  StoredMessage* m = in_box(*caller.account, id);
  if (!m) return refusal(404, "not_found", "message inconnu", id);
  auto raw_id = from_hex<16>(id);
  Bytes message = signed_message(accept ? "velnari-reraderavi/v1/ack" : "velnari-reraderavi/v1/nack",
                                 {caller.account->id, caller.token, *raw_id});
  if (!verify_pss(caller.account->key.get(), message, *signature))
    return refusal(401, "signature_invalid", "signature invalide", id);
  if (accept) {
    m->acknowledged = true;
    m->state = "received";
    return Answer{200, Json{{"state", m->state}}};
  }
  ++m->nack_count;
  if (m->nack_count >= options.nacks_before_quarantine) {
    m->quarantined = true;
    m->state = "undeliverable";
  }
  return Answer{200, Json{{"nack_count", m->nack_count}, {"quarantined", m->quarantined}}};
}

Answer LoopbackServer::State::on_status(const httplib::Request& req, const Caller& caller, const Parts&) {
  auto body = json_body(req, {"transport_ids"});
  if (!body || !(*body)["transport_ids"].is_array()) return refusal(400, "bad_request", "corps invalide");
  if ((*body)["transport_ids"].size() > options.status_batch_max)
    return refusal(400, "batch_too_large", "trop d'identifiants");
  std::lock_guard lock(mutex);
  Json statuses = Json::array();
  for (const auto& item : (*body)["transport_ids"]) {
    if (!item.is_string()) return refusal(400, "bad_request", "identifiant invalide");
    auto it = stored.find(item.get<std::string>());
    if (it == stored.end() || it->second.sender != caller.account->id) continue;
    statuses.push_back({{"transport_id", it->first}, {"state", it->second.state}});
  }
  return Answer{200, Json{{"statuses", statuses}}};
}

Answer LoopbackServer::State::on_deposit(const httplib::Request&, const Caller& caller, const Parts& parts) {
  if (parts.size() != 2 || parts[0].name != "meta" || parts[0].content_type != "application/json" ||
      parts[1].name != "file" || parts[1].content_type != "application/octet-stream")
    return refusal(400, "bad_multipart", "parties attendues : meta puis file");
  Json meta = Json::parse(parts[0].content, nullptr, false);
  const std::string& file = parts[1].content;
  if (!meta.is_object() || meta.size() != 3 || !meta.contains("recipient_fingerprint") || !meta.contains("file_sha256"))
    return refusal(400, "bad_request", "meta invalide");
  auto recipient = from_hex<32>(meta["recipient_fingerprint"].is_string() ? meta["recipient_fingerprint"].get<std::string>() : "");
  auto declared = from_hex<32>(meta["file_sha256"].is_string() ? meta["file_sha256"].get<std::string>() : "");
  auto signature = signature_of(meta);
  if (!recipient || !declared || !signature) return refusal(400, "bad_request", "meta invalide");
  Bytes bytes(file.begin(), file.end());
  Fingerprint digest = sha256(bytes);
  {
    std::lock_guard lock(mutex);
    if (bytes.size() > options.max_file_bytes) return refusal(413, "file_too_large", "fichier trop gros");
    if (digest != *declared) return refusal(400, "file_hash_mismatch", "empreinte du fichier incorrecte");
    if (!boxes.contains(*recipient)) return refusal(404, "recipient_unknown", "destinataire inconnu");
    if (*recipient == caller.account->fingerprint)
      return refusal(400, "recipient_is_sender", "destinataire = expéditeur");
    Bytes message = signed_message("velnari-reraderavi/v1/depot", {caller.account->id, *recipient, caller.token, digest});
    if (!verify_pss(caller.account->key.get(), message, *signature))
      return refusal(401, "signature_invalid", "signature du dépôt invalide");
  }
  std::string id = store_message(*recipient, std::move(bytes), caller.account->id);
  return Answer{200, Json{{"transport_id", id}, {"state", "accepted"}, {"server_time", now_seconds()}}};
}

// ---- public face ----

LoopbackServer::LoopbackServer(LoopbackOptions options) : state_(std::make_unique<State>(std::move(options))) {
  state_->start();
}

LoopbackServer::~LoopbackServer() { state_->stop(); }

std::uint16_t LoopbackServer::port() const { return static_cast<std::uint16_t>(state_->port); }
std::string LoopbackServer::base_url() const { return "https://127.0.0.1:" + std::to_string(state_->port); }
std::string LoopbackServer::pin() const { return pin_of(state_->options.identity); }

std::string LoopbackServer::pin_of(TlsIdentity which) {
  return velnari_commun::base64_encode(spki_fingerprint(identity(which).key));
}

std::string LoopbackServer::certificate_pem(TlsIdentity which) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), identity(which).cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

Fingerprint LoopbackServer::add_account(const AccountId& server_id, std::string_view key_pem) {
  auto key = read_key(key_pem);
  Fingerprint fp = spki_fingerprint(key.get());
  std::lock_guard lock(state_->mutex);
  state_->accounts[server_id] = Account{server_id, std::move(key), fp};
  state_->boxes[fp];
  return fp;
}

void LoopbackServer::add_mailbox(const Fingerprint& fingerprint) {
  std::lock_guard lock(state_->mutex);
  state_->boxes[fingerprint];
}

std::string LoopbackServer::put_message(const Fingerprint& recipient, std::vector<std::uint8_t> bytes,
                                        std::optional<AccountId> sender) {
  return state_->store_message(recipient, std::move(bytes), sender);
}

std::vector<StoredMessage> LoopbackServer::messages() const {
  std::lock_guard lock(state_->mutex);
  std::vector<StoredMessage> out;
  for (const auto& [id, m] : state_->stored) out.push_back(m);
  return out;
}

std::optional<StoredMessage> LoopbackServer::message(std::string_view transport_id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->stored.find(std::string(transport_id));
  if (it == state_->stored.end()) return std::nullopt;
  return it->second;
}

void LoopbackServer::set_state(std::string_view transport_id, std::string state) {
  std::lock_guard lock(state_->mutex);
  state_->stored.at(std::string(transport_id)).state = std::move(state);
}

void LoopbackServer::set_ready(bool ready, std::optional<std::string> reason) {
  std::lock_guard lock(state_->mutex);
  state_->options.ready = ready;
  state_->options.reason = std::move(reason);
}

void LoopbackServer::expire_tokens() {
  std::lock_guard lock(state_->mutex);
  for (auto& [text, token] : state_->tokens) token.expired = true;
}

void LoopbackServer::forget_tokens() {
  std::lock_guard lock(state_->mutex);
  state_->tokens.clear();
}

void LoopbackServer::refuse(Endpoint endpoint, Refusal r, int times) {
  state_->add({endpoint, Effect::Refuse, times, {},
               refusal(r.status, std::move(r.code), std::move(r.message), std::move(r.transport_id))});
}

void LoopbackServer::delay(Endpoint endpoint, std::chrono::milliseconds pause, int times) {
  state_->add({endpoint, Effect::Delay, times, pause});
}

void LoopbackServer::wrong_digest(int times) { state_->add({Endpoint::Download, Effect::WrongDigest, times}); }

void LoopbackServer::redirect(Endpoint endpoint, int times) { state_->add({endpoint, Effect::Redirect, times}); }

void LoopbackServer::undefined_key(Endpoint endpoint, std::string key, int times) {
  state_->add({endpoint, Effect::UndefinedKey, times, {}, {}, std::move(key)});
}

void LoopbackServer::extra_headers(Endpoint endpoint, HeaderPairs headers, int times) {
  state_->add({endpoint, Effect::ExtraHeaders, times, {}, {}, {}, std::move(headers)});
}

void LoopbackServer::drop_connection(Endpoint endpoint, int times) { state_->add({endpoint, Effect::Drop, times}); }

void LoopbackServer::raw_answer(Endpoint endpoint, int status, std::string body, HeaderPairs headers, int times) {
  state_->add({endpoint, Effect::Raw, times, {},
               Answer{status, std::nullopt, std::move(body), "application/json", std::move(headers)}});
}

void LoopbackServer::clear_script() {
  std::lock_guard lock(state_->mutex);
  state_->rules.clear();
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

std::size_t LoopbackServer::count(Endpoint endpoint) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->counts.find(endpoint);
  return it == state_->counts.end() ? 0 : it->second;
}

std::size_t LoopbackServer::handshakes() const {
  std::lock_guard lock(state_->mutex);
  return state_->handshakes;
}

}  // namespace velnari_test_support
