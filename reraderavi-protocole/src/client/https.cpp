#include "client/curl_ptr.hpp"
#include "client/tls_detail.hpp"
#include "reraderavi_protocole/client/http.hpp"
#include "reraderavi_protocole/wire/connection.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include "velnari_commun/stop.hpp"

namespace reraderavi_protocole::client {
namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kMaxIdleSeconds = 20;
constexpr long kPoolSize = 32;  // idle connections kept
// How often a transfer that waits on the network looks at its stop token when
// no wake-up reached it.
constexpr int kStopCheckMs = 50;
constexpr long kTlsVersion =
    static_cast<long>(CURL_SSLVERSION_TLSv1_3) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);

// Set by the pin check of the handshake running on this thread.
thread_local bool t_pin_refused = false;

bool global_init() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// The name cache shared by every request of one client.
class CurlShare {
 public:
  CurlShare() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
    // Connections are not shared here: the HTTP layer does not support one
    // connection cache used by several threads at once (see EasyPool).
    ok_ = curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
  }
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  bool ok() const { return share_ && ok_; }
  CURLSH* handle() const { return share_.get(); }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlShare*>(self)->locks_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlShare*>(self)->locks_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  SharePtr share_;
  bool ok_ = false;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// A request handle with the driver that runs its transfers; the driver keeps
// the open connections, so the two stay paired for the handle's life.
struct Exchange {
  MultiPtr multi;
  EasyPtr easy;
};

// Idle exchanges of one client, each keeping its own open connections; a
// request takes one for itself alone and gives it back when done.
class EasyPool {
 public:
  std::optional<Exchange> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Exchange exchange = std::move(idle_.back());
        idle_.pop_back();
        return exchange;
      }
    }
    Exchange fresh{MultiPtr(curl_multi_init()), EasyPtr(curl_easy_init())};
    if (!fresh.multi || !fresh.easy) return std::nullopt;
    curl_multi_setopt(fresh.multi.get(), CURLMOPT_MAXCONNECTS, kPoolSize);
    return fresh;
  }
  void give(Exchange exchange) {
    curl_easy_reset(exchange.easy.get());  // forgets the request, keeps its connections
    std::lock_guard lock(mutex_);
    if (idle_.size() < static_cast<std::size_t>(kPoolSize)) idle_.push_back(std::move(exchange));
  }

 private:
  std::mutex mutex_;
  std::vector<Exchange> idle_;
};

// What every new connection's TLS context receives: the pin verifier; without
// pins, the HTTP layer's own authorities (the system's bundle and folder) apply.
struct TlsSetup {
  std::optional<PinVerifier> verifier;
};

int verify_pins(X509_STORE_CTX* ctx, void* arg) {
  const auto* verifier = static_cast<const PinVerifier*>(arg);
  auto digest = detail::spki_digest(X509_STORE_CTX_get0_cert(ctx));
  if (digest && detail::digest_matches(*verifier, *digest)) {
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
  }
  t_pin_refused = true;
  X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode setup_tls_context(CURL*, void* ssl_ctx, void* arg) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* setup = static_cast<TlsSetup*>(arg);
  if (setup->verifier) SSL_CTX_set_cert_verify_callback(ctx, verify_pins, &*setup->verifier);
  return CURLE_OK;
}

// What one exchange receives, within the request's bound for the body and
// kMaxHeaderBytes for the header lines; beyond either, the transfer stops. The
// two are told apart: a long body is a file too large for this client, long
// header lines are a fault of that one answer.
struct Received {
  HttpResponse response;
  std::uint64_t max_body = 0;
  std::size_t header_bytes = 0;
  bool body_too_long = false;
  bool headers_too_long = false;
};

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* arg) {
  auto* received = static_cast<Received*>(arg);
  // A short count ends the transfer.
  if (received->headers_too_long || size * count > kMaxHeaderBytes - received->header_bytes) {
    received->headers_too_long = true;
    return 0;
  }
  received->header_bytes += size * count;
  HeaderList* headers = &received->response.headers;
  std::string_view line(data, size * count);
  // A new status line begins a new header block (an interim 1xx answer before).
  if (line.starts_with("HTTP/")) {
    headers->clear();
    return size * count;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return size * count;
  std::string name(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  for (char c : value)
    if (c != '\t' && (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e))
      return size * count;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  headers->emplace_back(std::move(name), std::string(value));
  return size * count;
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* arg) {
  auto* received = static_cast<Received*>(arg);
  auto& body = received->response.body;
  if (received->body_too_long || size * count > received->max_body - body.size()) {
    received->body_too_long = true;
    return 0;
  }
  body.insert(body.end(), data, data + size * count);
  return size * count;
}

int stop_on_request(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const velnari_commun::StopToken*>(arg)->stop_requested() ? 1 : 0;
}

// Runs the transfer to its end, or until a stop is asked: the driver is woken
// at once, and looks again at least every kStopCheckMs.
CURLcode run_transfer(Exchange& exchange, const velnari_commun::StopToken& stop, bool& cancelled) {
  CURLM* multi = exchange.multi.get();
  CURL* easy = exchange.easy.get();
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  {
    velnari_commun::StopCallback wake(stop, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        result = CURLE_GOT_NOTHING;
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
          if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
        break;
      }
      if (stop.stop_requested()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (curl_multi_poll(multi, nullptr, 0, kStopCheckMs, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  curl_multi_remove_handle(multi, easy);
  cancelled = result == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested();
  return result;
}

SendFailure describe_failure(CURLcode code, const char* error_buffer, bool pin_refused, long os_errno,
                             const Received& received) {
  SendFailure failure{
      code, curl_easy_strerror(code), {}, os_errno, pin_refused, received.body_too_long, received.headers_too_long};
  if (error_buffer[0] != '\0' && failure.message != error_buffer) failure.causes.emplace_back(error_buffer);
  return failure;
}

class HttpsTransport final : public HttpRequestSender {
 public:
  HttpsTransport(std::unique_ptr<TlsSetup> tls, std::unique_ptr<CurlShare> share)
      : tls_(std::move(tls)), share_(std::move(share)) {}

  std::expected<HttpResponse, TransportError> send(HttpRequest request) override;

 private:
  void configure(CURL* easy, const HttpRequest& request, curl_slist* headers, char* error_buffer,
                 Received& received) const;

  std::unique_ptr<TlsSetup> tls_;
  std::unique_ptr<CurlShare> share_;
  EasyPool pool_;  // last member: its connections close first
};

void HttpsTransport::configure(CURL* easy, const HttpRequest& request, curl_slist* headers, char* error_buffer,
                               Received& received) const {
  // Every transfer passes here, a pooled handle after its reset included. A
  // transfer ended during a name lookup (a stop, a time-out) leaves the
  // resolver thread to finish alone instead of waiting for getaddrinfo, which
  // a silent name server holds for seconds; that thread frees what it holds
  // once the lookup returns.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, share_->handle());
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &stop_on_request);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &request.stop);
  long timeout_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms > 0 ? timeout_ms : 1L);
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, kTlsVersion);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &setup_tls_context);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, tls_.get());
  if (tls_->verifier) {  // the pins alone decide
    curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  // Every new connection goes through the full certificate check.
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, tls_->verifier ? 0L : 2L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &collect_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &received);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  // An announced length beyond the bound stops the transfer before the body.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(std::min<std::uint64_t>(received.max_body, INT64_MAX)));
  if (request.method == HttpMethod::Post) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                     request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
}

std::expected<HttpResponse, TransportError> HttpsTransport::send(HttpRequest request) {
  std::optional<Exchange> exchange = pool_.take();
  const TransportError setup_failed{TransportErrorKind::Other, "initialisation de la requête impossible"};
  if (!exchange) return std::unexpected(setup_failed);
  CURL* easy = exchange->easy.get();
  SlistPtr headers;
  auto append = [&headers](const char* line) {
    curl_slist* longer = curl_slist_append(headers.get(), line);
    if (longer) {
      (void)headers.release();
      headers.reset(longer);
    }
    return longer != nullptr;
  };
  auto append_authorization = [&request, &append] {
    if (request.authorization.empty()) return true;
    // The line holds the token: built in wiping memory, and the list wipes its copy.
    constexpr std::string_view kName = "authorization: ";
    velnari_commun::SecretText line;
    line.reserve(kName.size() + request.authorization.size() + 1);
    line.append(kName);
    line.append(request.authorization.view());
    line.append(std::string_view("", 1));
    return append(line.view().data());
  };
  const std::size_t before_authorization = std::min(request.headers_before_authorization, request.headers.size());
  bool listed = true;
  for (std::size_t i = 0; i < request.headers.size(); ++i) {
    if (i == before_authorization) listed = listed && append_authorization();
    const auto& [name, value] = request.headers[i];
    // "name;" is how the HTTP layer sends a header with an empty value.
    listed = listed && append((value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  if (before_authorization == request.headers.size()) listed = listed && append_authorization();
  if (!listed || !append("Expect:")) {
    pool_.give(std::move(*exchange));
    return std::unexpected(setup_failed);
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  Received received;
  received.max_body = request.max_response_bytes;
  configure(easy, request, headers.get(), error_buffer, received);

  t_pin_refused = false;
  bool cancelled = false;
  CURLcode code = run_transfer(*exchange, request.stop, cancelled);
  bool pin_refused = t_pin_refused;
  t_pin_refused = false;
  if (cancelled) {
    pool_.give(std::move(*exchange));
    return std::unexpected(TransportError{TransportErrorKind::Cancelled, {}});
  }
  if (code != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    auto failure = describe_failure(code, error_buffer, pin_refused, os_errno, received);
    pool_.give(std::move(*exchange));
    return std::unexpected(classify_send_error(failure));
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  received.response.status = static_cast<std::uint16_t>(status);
  pool_.give(std::move(*exchange));
  return std::move(received.response);
}

// Checks once that the HTTP layer takes the TLS settings that every request uses.
std::expected<void, TransportError> probe_settings(TlsSetup* tls) {
  EasyPtr probe(curl_easy_init());
  if (!probe)
    return std::unexpected(TransportError{TransportErrorKind::Other, "initialisation du client HTTP impossible"});
  CURLcode code = curl_easy_setopt(probe.get(), CURLOPT_SSLVERSION, kTlsVersion);
  if (code == CURLE_OK) code = curl_easy_setopt(probe.get(), CURLOPT_SSL_CTX_FUNCTION, &setup_tls_context);
  if (code == CURLE_OK) code = curl_easy_setopt(probe.get(), CURLOPT_SSL_CTX_DATA, tls);
  if (code != CURLE_OK) return std::unexpected(TransportError{TransportErrorKind::Tls, curl_easy_strerror(code)});
  code = curl_easy_setopt(probe.get(), CURLOPT_PROTOCOLS_STR, "https");
  if (code == CURLE_OK) code = curl_easy_setopt(probe.get(), CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  // A library older than 7.87 would wait for every lookup a lock interrupts.
  if (code == CURLE_OK) code = curl_easy_setopt(probe.get(), CURLOPT_QUICK_EXIT, 1L);
  if (code != CURLE_OK) return std::unexpected(TransportError{TransportErrorKind::Other, curl_easy_strerror(code)});
  return {};
}

std::shared_ptr<const TlsProvider> tls_provider(std::expected<void, TransportError>& status) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string name = info && info->ssl_version ? info->ssl_version : "";
  if (!name.starts_with("OpenSSL"))
    status = std::unexpected(TransportError{TransportErrorKind::Tls, "bibliothèque TLS non prise en charge : " + name});
  return std::make_shared<const TlsProvider>(TlsProvider{name});
}

}  // namespace

std::expected<std::shared_ptr<HttpRequestSender>, TransportError> build_https_transport(
    std::span<const std::string> pins) {
  if (!global_init())
    return std::unexpected(TransportError{TransportErrorKind::Other, "initialisation du client HTTP impossible"});
  std::expected<void, TransportError> status;
  auto provider = tls_provider(status);
  if (!status) return std::unexpected(status.error());

  auto tls = std::make_unique<TlsSetup>();
  if (!pins.empty()) {
    PinVerifier verifier{{}, provider};
    for (const auto& text : pins) {
      auto pin = wire::decode_tls_pin(text);
      if (!pin) return std::unexpected(TransportError{TransportErrorKind::Tls, "épingle invalide"});
      verifier.pins.push_back(*pin);
    }
    tls->verifier = std::move(verifier);
  }
  auto probe = probe_settings(tls.get());
  if (!probe) return std::unexpected(probe.error());
  auto share = std::make_unique<CurlShare>();
  if (!share->ok())
    return std::unexpected(TransportError{TransportErrorKind::Other, "cache de connexions indisponible"});
  return std::make_shared<HttpsTransport>(std::move(tls), std::move(share));
}

}  // namespace reraderavi_protocole::client
