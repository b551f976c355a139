#pragma once

// A messaging server for tests: the HTTPS API version 1 over real TLS 1.3 on
// 127.0.0.1, on a port the system picks, started by the constructor and
// stopped by the destructor.
//
// What it does:
// - authentication by signed challenge: POST /v1/auth/challenge hands out a
//   nonce, POST /v1/auth/token verifies the RSA-PSS (SHA-256, 32-byte salt)
//   signature of the token message with the account's public key and issues a
//   bearer token; every other call but GET /v1/info must carry that token and
//   the matching x-velnari-server-id, sent before authorization, itself before
//   any content-type (a request out of that order is refused with 400 and
//   listed by header_order_violations);
// - GET /v1/info, GET /v1/messages?limit=, the long poll GET
//   /v1/messages/wait?timeout= (released by a deposit for the caller), the
//   download GET /v1/messages/<id> with x-velnari-sha256, signed ack and nack,
//   POST /v1/messages/status, and the signed multipart deposit POST
//   /v1/messages routed to the box of the recipient's fingerprint;
// - answers hold exactly the keys of the API's structures; refusals are
//   {"error":{"code":…,"message":…[,"transport_id":…]}}.
//
// Accounts are keyed by their 16-byte server_id and carry a public key; a
// message box is keyed by a recipient fingerprint (SHA-256 of the key's
// SubjectPublicKeyInfo DER); every account has one, add_mailbox adds others.
// Message states as the status call reports them: "delivered" after the
// deposit, "received" after an ack, "undeliverable" once quarantined by nacks.
//
// Scripting: rules are kept in the order they were given and each applies to
// one endpoint (or to all with Endpoint::Any) a number of times (kAlways for
// no limit). A delay or a hold runs before the answer; a refusal, a
// redirection, a raw answer, a large answer or a dropped connection replace
// the answer (the first such rule wins); an undefined key, extra headers or a
// wrong digest alter it; a trickle changes only how it is sent; forgetting the
// tokens follows it.
//
// TLS: the certificates are self-signed ECDSA P-256 certificates for
// "localhost" made once per process; Primary and Secondary are valid now and
// hold different keys, Expired lies wholly in the past. pin() gives the TLS
// pin (base64 SHA-256 of the SubjectPublicKeyInfo) of the one being served.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velnari_test_support {

using AccountId = std::array<std::uint8_t, 16>;
using Fingerprint = std::array<std::uint8_t, 32>;
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

enum class TlsIdentity { Primary, Secondary, Expired };

enum class Endpoint { Challenge, Token, Info, List, Wait, Download, Ack, Nack, Status, Deposit, Any };

struct LoopbackOptions {
  TlsIdentity identity = TlsIdentity::Primary;
  bool tls12_only = false;  // offers TLS 1.2 and nothing newer
  std::uint32_t protocol = 1;
  bool ready = true;
  std::optional<std::string> reason;
  std::uint64_t max_file_bytes = 4 * 1024 * 1024;
  std::uint32_t status_batch_max = 100;
  std::uint32_t nacks_before_quarantine = 1;
  std::int64_t token_lifetime = 3600;
  // The long poll answers at once with whatever is waiting, as a server that
  // does not hold the request.
  bool wait_answers_at_once = false;
};

struct Refusal {
  int status = 400;
  std::string code;
  std::string message = "refus scripté";
  std::optional<std::string> transport_id;
};

struct RecordedRequest {
  std::string method;
  std::string target;   // path and query as sent
  HeaderPairs headers;  // names lowercased, in the order sent
  std::string body;     // empty for a multipart deposit (see parts)
  HeaderPairs parts;    // multipart deposit: (part name, content type) in order
  std::string tls_version;
  std::optional<std::string> header(std::string_view name) const;
};

struct StoredMessage {
  std::string transport_id;  // 32 lowercase hexadecimal digits
  std::optional<AccountId> sender;
  Fingerprint recipient{};
  std::vector<std::uint8_t> bytes;
  std::string sha256;  // 64 lowercase hexadecimal digits
  std::int64_t deposited_at = 0;
  std::string state;
  bool acknowledged = false;
  std::uint32_t nack_count = 0;
  bool quarantined = false;
};

class LoopbackServer {
 public:
  static constexpr int kAlways = -1;

  explicit LoopbackServer(LoopbackOptions options = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "https://127.0.0.1:<port>"
  std::string pin() const;
  static std::string pin_of(TlsIdentity identity);
  static std::string certificate_pem(TlsIdentity identity);

  // Accounts and boxes. The key is PEM: a public key or a private key.
  Fingerprint add_account(const AccountId& server_id, std::string_view key_pem);
  void add_mailbox(const Fingerprint& fingerprint);
  std::string put_message(const Fingerprint& recipient, std::vector<std::uint8_t> bytes,
                          std::optional<AccountId> sender = std::nullopt);
  std::vector<StoredMessage> messages() const;
  std::optional<StoredMessage> message(std::string_view transport_id) const;
  void set_state(std::string_view transport_id, std::string state);
  void set_ready(bool ready, std::optional<std::string> reason = std::nullopt);
  void expire_tokens();  // later calls with them: token_expired
  void forget_tokens();  // later calls with them: token_unknown

  // Scripting.
  void refuse(Endpoint endpoint, Refusal refusal, int times = 1);
  void delay(Endpoint endpoint, std::chrono::milliseconds pause, int times = 1);
  // The request waits before its answer until release(endpoint) is called
  // (or the server stops); a release made before it arrives lets it through.
  void hold(Endpoint endpoint, int times = 1);
  void release(Endpoint endpoint);                  // ends the holds given so far for `endpoint`
  void wrong_digest(int times);                     // downloads announce a digest that the body does not have
  void redirect(Endpoint endpoint, int times = 1);  // 302 to /v1/info
  void undefined_key(Endpoint endpoint, std::string key, int times = 1);  // adds "key": null
  void extra_headers(Endpoint endpoint, HeaderPairs headers, int times = 1);
  void drop_connection(Endpoint endpoint, int times = 1);  // closes the socket without answering
  void raw_answer(Endpoint endpoint, int status, std::string body, HeaderPairs headers = {}, int times = 1);
  // Status 200 and `bytes` bytes of body, made while they are sent: with their
  // length announced, or in chunks without it. The sending stops when the
  // client goes; large_answer_bytes_sent() counts what was handed to the socket.
  void large_answer(Endpoint endpoint, std::size_t bytes, bool chunked, int times = 1);
  // A slow server: the answer, its length announced, goes out one byte every
  // `interval` (the first at once). The sending stops when the client goes or
  // the server stops; trickles_abandoned() counts the answers left unfinished
  // because the client went.
  void trickle(Endpoint endpoint, std::chrono::milliseconds interval, int times = 1);
  // The same, the answer's bytes spread evenly over `total`: a server that
  // answers just within a client's time-out.
  void trickle_over(Endpoint endpoint, std::chrono::milliseconds total, int times = 1);
  // Once the answer is made, every token is forgotten: the next authenticated
  // call is refused with token_unknown, whatever the endpoint.
  void forget_tokens_after(Endpoint endpoint, int times = 1);
  void clear_script();

  // Observation.
  std::vector<RecordedRequest> requests() const;
  // Authenticated requests ("METHOD target") whose headers came out of the
  // order x-velnari-server-id, authorization, content-type; each was refused
  // with 400 bad_request.
  std::vector<std::string> header_order_violations() const;
  std::size_t count(Endpoint endpoint) const;
  std::size_t handshakes() const;  // completed TLS handshakes, one per connection
  std::size_t large_answer_bytes_sent() const;
  std::size_t trickles_abandoned() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace velnari_test_support
