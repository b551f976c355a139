/*
 * Turns failures of the HTTP layer into a small set of error kinds with French user messages, and
 * wraps any request sender in decorators that add a stop token or a shared deadline.
 * classify_send_error maps a SendFailure to a TransportError, and format_transport_error renders
 * that error as text. with_stop and with_deadline each return a sender that adjusts the request
 * and then forwards it to the inner sender, so the two can be stacked; each wrapper keeps its own
 * copy of the token or deadline.
 */
#include "reraderavi_protocole/client/http.hpp"

#include <curl/curl.h>

#include <cerrno>

namespace reraderavi_protocole::client {
namespace {

// True for the libcurl codes treated here as TLS failures. classify_send_error tests this before
// is_connect_code, so a code found in neither list ends as Other.
bool is_tls_code(int code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return true;
    default: return false;
  }
}

bool is_connect_code(int code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
}

}  // namespace

std::string format_transport_error(const TransportError& error) {
  switch (error.kind) {
    case TransportErrorKind::Timeout: return "délai dépassé";
    case TransportErrorKind::Connect: return "serveur injoignable : " + error.text;
    case TransportErrorKind::PinMismatch: return "l'identité TLS du serveur ne correspond plus à celle attendue";
    case TransportErrorKind::Tls: return "échec TLS : " + error.text;
    case TransportErrorKind::Other: return "erreur réseau : " + error.text;
    case TransportErrorKind::TooLarge: return "réponse du serveur trop grande";
    case TransportErrorKind::Cancelled: return "échange interrompu par le verrouillage";
    case TransportErrorKind::HeadersTooLarge: return "en-têtes de la réponse du serveur trop longs";
  }
  // Reached only when kind holds a value outside the enumerators; it falls back to the generic
  // network text.
  return "erreur réseau : " + error.text;
}

namespace {

class StoppingSender final : public HttpRequestSender {
 public:
  StoppingSender(std::shared_ptr<HttpRequestSender> inner, velnari_commun::StopToken stop)
      : inner_(std::move(inner)), stop_(std::move(stop)) {}
  std::expected<HttpResponse, TransportError> send(HttpRequest request) override {
    // A stop already requested ends the call before the inner sender runs. Otherwise the token is
    // attached to the request, so the inner transport can stop during the transfer.
    if (stop_.stop_requested()) return std::unexpected(TransportError{TransportErrorKind::Cancelled, {}});
    request.stop = stop_;
    return inner_->send(std::move(request));
  }

 private:
  std::shared_ptr<HttpRequestSender> inner_;
  velnari_commun::StopToken stop_;
};

class DeadlineSender final : public HttpRequestSender {
  // Allowance between libcurl's whole-millisecond clock and steady_clock. With left at 200 ms, a
  // timeout after 196 ms elapsed still counts as the deadline: 196 + 5 >= 200.
  static constexpr std::chrono::milliseconds kClockSlack{5};

 public:
  DeadlineSender(std::shared_ptr<HttpRequestSender> inner, velnari_commun::Deadline deadline)
      : inner_(std::move(inner)), deadline_(std::move(deadline)) {}
  std::expected<HttpResponse, TransportError> send(HttpRequest request) override {
    const std::chrono::milliseconds wanted = request.timeout;
    // The caller's timeout is replaced by what the deadline allows for it. A result of zero or
    // less means no time remains, so the request is never sent.
    request.timeout = deadline_.bound(wanted);
    if (request.timeout <= std::chrono::milliseconds::zero())
      return std::unexpected(TransportError{TransportErrorKind::Timeout, {}});
    // cut records that the deadline, not the caller, chose the shorter timeout. Only then can a
    // Timeout be charged to the deadline.
    const bool cut = request.timeout < wanted;
    const std::chrono::milliseconds left = request.timeout;
    const auto start = std::chrono::steady_clock::now();
    auto response = inner_->send(std::move(request));
    // Ended by the time-out the deadline cut, not by a connection's own: the
    // deadline is reached, even when libcurl's clock, which counts whole
    // milliseconds, ran out a little before the deadline's.
    if (!response && cut && response.error().kind == TransportErrorKind::Timeout &&
        std::chrono::steady_clock::now() - start + kClockSlack >= left)
      deadline_.mark_reached();
    return response;
  }

 private:
  std::shared_ptr<HttpRequestSender> inner_;
  velnari_commun::Deadline deadline_;
};

}  // namespace

std::shared_ptr<HttpRequestSender> with_deadline(std::shared_ptr<HttpRequestSender> inner,
                                                 velnari_commun::Deadline deadline) {
  return std::make_shared<DeadlineSender>(std::move(inner), std::move(deadline));
}

std::shared_ptr<HttpRequestSender> with_stop(std::shared_ptr<HttpRequestSender> inner, velnari_commun::StopToken stop) {
  return std::make_shared<StoppingSender>(std::move(inner), std::move(stop));
}

// The checks run in a fixed order and the first match wins: a refused pin outranks everything,
// then a timeout (libcurl's code or the OS errno), then over-long headers, then an over-long body.
// Only the remaining kinds carry text: the message followed by each cause, joined as "msg : cause1
// : cause2".
TransportError classify_send_error(const SendFailure& failure) {
  using Kind = TransportErrorKind;
  if (failure.pin_refused) return {Kind::PinMismatch, {}};
  if (failure.code == CURLE_OPERATION_TIMEDOUT || failure.os_errno == ETIMEDOUT) return {Kind::Timeout, {}};
  if (failure.headers_too_long) return {Kind::HeadersTooLarge, {}};
  if (failure.answer_too_long || failure.code == CURLE_FILESIZE_EXCEEDED) return {Kind::TooLarge, {}};
  std::string text = failure.message;
  for (const auto& cause : failure.causes) text += " : " + cause;
  if (is_tls_code(failure.code)) return {Kind::Tls, std::move(text)};
  if (is_connect_code(failure.code)) return {Kind::Connect, std::move(text)};
  return {Kind::Other, std::move(text)};
}

}  // namespace reraderavi_protocole::client
