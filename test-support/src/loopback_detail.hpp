#pragma once

// Pieces shared by the loopback server's files: its keys and digests, the
// scripted answers, and the server's state.

#include "velnari_test_support/loopback_server.hpp"

#include "velnari_commun/base64.hpp"
#include "velnari_commun/byte_writer.hpp"
#include "velnari_commun/hex.hpp"
#include "velnari_commun/openssl_ptr.hpp"
#include "velnari_commun/random.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_commun/sha256.hpp"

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
namespace loopback {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// ---- keys, certificates, digests ----

struct Identity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

void check(bool ok, const char* what);
// Made once per process and kept until it ends.
const Identity& identity(TlsIdentity which);
using velnari_commun::sha256;
Fingerprint spki_fingerprint(EVP_PKEY* key);
std::shared_ptr<EVP_PKEY> read_key(std::string_view pem);
bool verify_pss(EVP_PKEY* key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature);
// A label length (32-bit big-endian), the label, then the fixed-size fields.
Bytes signed_message(std::string_view label, std::initializer_list<std::span<const std::uint8_t>> fields);
std::string uuid_text(const AccountId& id);

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> from_hex(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  if (!velnari_commun::hex_lower_decode_into(text, out)) return std::nullopt;
  return out;
}

std::int64_t now_seconds();
std::string lower(std::string s);

// ---- answers and script rules ----

struct Answer {
  int status = 200;
  std::optional<Json> json;
  std::string raw;
  std::string content_type = "application/json";
  HeaderPairs headers;
};

Answer refusal(int status, std::string code, std::string message, std::optional<std::string> transport_id = {});

enum class Effect {
  Delay,
  Refuse,
  Redirect,
  Raw,
  Large,
  Drop,
  UndefinedKey,
  ExtraHeaders,
  WrongDigest,
  Trickle,
  ForgetTokens,
  Hold
};

struct Rule {
  Endpoint endpoint;
  Effect effect;
  int remaining;
  std::chrono::milliseconds pause{0};
  Answer answer;  // Refuse and Raw
  std::string key;
  HeaderPairs headers;
  std::size_t size = 0;  // Large
  bool chunked = false;  // Large
  bool spread = false;   // Trickle: `pause` is the whole answer's duration
  std::size_t gate = 0;  // Hold: the endpoint's releases made before the rule was given
};

bool replaces_answer(Effect e);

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

// The HTTPS server, serving each connection itself so that the header lines of
// every request are kept in the order they were sent (the parsed request holds
// them sorted by name).
class HeadKeepingServer : public httplib::SSLServer {
 public:
  using httplib::SSLServer::SSLServer;
  // The header lines of the request being served on this connection, names lowercased.
  std::optional<HeaderPairs> sent_headers(const SSL* ssl) const;

 private:
  bool process_and_close_socket(socket_t sock) override;

  mutable std::mutex sent_mutex_;
  std::map<const SSL*, HeaderPairs> sent_;
};

// The account's header, then the token's, then the content type (when sent).
bool authentication_headers_in_order(const HeaderPairs& sent);

// A JSON object body holding none but the given keys.
std::optional<Json> json_body(const httplib::Request& req, std::initializer_list<const char*> keys);
std::optional<Bytes> signature_of(const Json& body);

}  // namespace loopback

using namespace loopback;

struct LoopbackServer::State {
  LoopbackOptions options;
  HeadKeepingServer server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable changed;  // deposits, releases and shutdown
  bool stopping = false;
  std::map<Endpoint, std::size_t> releases;  // of the holds, by endpoint
  std::map<AccountId, Account> accounts;
  std::map<Fingerprint, std::vector<std::string>> boxes;  // transport ids in deposit order
  std::map<std::string, StoredMessage> stored;
  std::map<std::string, Challenge> challenges;
  std::map<std::string, Token> tokens;  // by the token's text
  std::vector<Rule> rules;
  std::vector<RecordedRequest> recorded;
  std::vector<std::string> order_violations;  // "METHOD target" of each
  std::map<Endpoint, std::size_t> counts;
  std::size_t handshakes = 0;
  std::size_t large_bytes_sent = 0;
  std::size_t trickles_abandoned = 0;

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
  bool wait_for_release(const Rule& hold);
  void serve_large(const Rule& rule, httplib::Response& res);
  void serve_trickle(std::chrono::milliseconds interval, std::string body, const std::string& content_type,
                     httplib::Response& res);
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

}  // namespace velnari_test_support
