#pragma once

// The single blocking exchange through which every API call passes, and the
// HTTPS implementation of it with optional TLS public-key pins.

#include "reraderavi_protocole/wire/ids.hpp"
#include "velnari_commun/deadline.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_commun/stop.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reraderavi_protocole::client {

enum class HttpMethod : std::uint8_t { Get = 0, Post = 1 };

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The largest answer body a request takes unless it says otherwise: a JSON answer.
inline constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{1} << 20;
// The most the header lines of one answer may hold, whatever its body.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  HeaderList headers;
  std::vector<std::uint8_t> body;  // sent with Post only
  // The whole exchange: whole seconds as the API gives them, or what is left
  // of a deadline (with_deadline).
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // The authorization header's value, sent when not empty right after the first
  // `headers_before_authorization` pairs of `headers` (after all of them when
  // there are fewer); it carries the bearer token, so it lives in memory that
  // wipes itself.
  velnari_commun::SecretText authorization;
  std::size_t headers_before_authorization = std::numeric_limits<std::size_t>::max();
  // A longer answer body stops the transfer: TooLarge.
  std::uint64_t max_response_bytes = kMaxAnswerBytes;
  // A stop asked through it ends the exchange at once: Cancelled. Long polls
  // and slow answers included, nothing runs on for a session that has gone.
  velnari_commun::StopToken stop;
};

struct HttpResponse {
  std::uint16_t status = 0;
  // Lowercased names, values of tab and 0x20-0x7E only, one pair per value.
  HeaderList headers;
  std::vector<std::uint8_t> body;
};

enum class TransportErrorKind : std::uint8_t {
  Timeout = 0,
  Connect = 1,
  PinMismatch = 2,
  Tls = 3,
  Other = 4,
  TooLarge = 5,         // the answer's body outgrew the request's bound
  Cancelled = 6,        // stopped through the request's stop token
  HeadersTooLarge = 7,  // the answer's header lines outgrew kMaxHeaderBytes
};

struct TransportError {
  TransportErrorKind kind = TransportErrorKind::Other;
  std::string text;  // carried by Connect, Tls and Other only
  bool operator==(const TransportError&) const = default;
};

std::string format_transport_error(const TransportError& error);

class HttpRequestSender {
 public:
  virtual ~HttpRequestSender() = default;
  // Exactly one exchange; never repeated. Safe to call from several threads.
  virtual std::expected<HttpResponse, TransportError> send(HttpRequest request) = 0;
};

// Sends through `inner`, every request carrying `stop`: one stop ends every
// exchange made through the answer, the running one included.
std::shared_ptr<HttpRequestSender> with_stop(std::shared_ptr<HttpRequestSender> inner, velnari_commun::StopToken stop);

// Sends through `inner`, every request ending by `deadline`: its time-out is
// cut to the time left, and once the deadline has passed a request is not
// sent but fails at once as a Timeout.
std::shared_ptr<HttpRequestSender> with_deadline(std::shared_ptr<HttpRequestSender> inner,
                                                 velnari_commun::Deadline deadline);

// One failed exchange as the HTTP layer reports it: its code (a CURLcode), its
// message and further detail, and what the client itself saw.
struct SendFailure {
  int code = 0;
  std::string message;
  std::vector<std::string> causes;
  long os_errno = 0;
  bool pin_refused = false;       // the pin check refused the server's key
  bool answer_too_long = false;   // the client stopped an answer body beyond its bound
  bool headers_too_long = false;  // the client stopped header lines beyond kMaxHeaderBytes
};
// By the code, never by the texts: a refused pin, then a time-out (the code or
// the system's ETIMEDOUT), header lines too long, an answer too long, a TLS code, a connection code,
// anything else. The texts, joined by " : ", go with Connect, Tls and Other.
TransportError classify_send_error(const SendFailure& failure);

// The TLS library that checks the handshake signatures.
struct TlsProvider {
  std::string name;  // the library and its version
};

// The server-certificate check installed when pins are given: it replaces the
// chain, date and host-name checks.
struct PinVerifier {
  std::vector<wire::Bytes32> pins;
  std::shared_ptr<const TlsProvider> provider;
};

// Accepts when the SHA-256 of the certificate's SubjectPublicKeyInfo DER equals a
// pin. The certificate is DER, or PEM with the label CERTIFICATE.
bool verify_pinned_certificate(const PinVerifier& verifier, std::span<const std::uint8_t> end_entity_certificate);
std::string debug_form(const PinVerifier& verifier);

// One client per pin list; serves every URL. Empty pins: the system's authorities.
std::expected<std::shared_ptr<HttpRequestSender>, TransportError> build_https_transport(
    std::span<const std::string> pins);

}  // namespace reraderavi_protocole::client
