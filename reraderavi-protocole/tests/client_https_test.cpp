/*
 * Tests the HTTPS transport against a scripted loopback TLS server and, at the end, the
 * classification of libcurl failures. The loopback tests cover pin decoding and checking, trust by
 * pin only, TLS 1.3 only, redirections, stops, size bounds on body and headers, deadlines, header
 * normalisation, connection reuse and threads. Each test builds a sender with `transport_for` from
 * base64 pins and sends requests made by `get`, after scripting the server, whose counters show
 * what reached it. `with_stop` and `with_deadline` wrap an inner sender. The parameterised cases
 * feed `classify_send_error` hand-made `SendFailure` values, whose rule order decides which kind
 * wins when several signs are present.
 */
#include "reraderavi_protocole/wire/connection.hpp"
#include "reraderavi_protocole/client/http.hpp"

#include "velnari_commun/base64.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_test_support/loopback_server.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <future>
#include "velnari_commun/stop.hpp"
#include <thread>

namespace reraderavi_protocole::client {
namespace {

using velnari_test_support::Endpoint;
using velnari_test_support::HeaderPairs;
using velnari_test_support::LoopbackOptions;
using velnari_test_support::LoopbackServer;
using velnari_test_support::TlsIdentity;
using wire::decode_tls_pin;

// When the build fails, the expectation logs the formatted error and a null pointer is returned.
std::shared_ptr<HttpRequestSender> transport_for(std::vector<std::string> pins) {
  auto transport = build_https_transport(pins);
  EXPECT_TRUE(transport.has_value()) << (transport ? "" : format_transport_error(transport.error()));
  return transport ? *transport : nullptr;
}

// A GET with no headers and no body; the time-out defaults to 10 s.
HttpRequest get(const std::string& url, std::chrono::seconds timeout = std::chrono::seconds(10)) {
  return HttpRequest{HttpMethod::Get, url, {}, {}, timeout};
}

// Returns the first header whose name is exactly `name`. Names are compared byte for byte, so
// callers pass lowercase names, matching what the sender produces.
std::optional<std::string> header(const HttpResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return std::nullopt;
}

// Pin of the primary identity with its last significant character changed so
// that the unused low bits are not zero.
std::string pin_with_trailing_bits() {
  std::string pin = LoopbackServer::pin_of(TlsIdentity::Primary);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 32 bytes are 256 bits while 43 base64 characters carry 258, so the character at index 42
  // (before the single "=") holds 4 data bits and 2 unused ones.
  auto value = alphabet.find(pin[42]);
  // Masking with ~3 keeps the data bits, and OR 1 makes the unused bits nonzero: 'A' (0) becomes
  // 'B' (1), and 'Q' (16) becomes 'R' (17).
  pin[42] = alphabet[(value & ~3u) | 1u];
  return pin;
}

// Each bad pin must be refused on its own, and also inside `build_https_transport`. There, one bad
// pin next to a good one fails the whole build with the Tls kind and the text "épingle invalide".
TEST(TlsPins, DecodeExactlyFortyFourCharactersOfThirtyTwoBytes) {
  const std::string good = LoopbackServer::pin_of(TlsIdentity::Primary);
  ASSERT_EQ(good.size(), 44u);
  EXPECT_TRUE(decode_tls_pin(good).has_value());
  const std::string no_padding = good.substr(0, 43) + "A";       // would give 33 bytes
  const std::string double_padding = good.substr(0, 42) + "==";  // 31 bytes
  // Besides the two padding cases: 43 characters, 45 characters, nonzero trailing bits, 44 padding
  // signs, and the empty string.
  for (const std::string& bad : {no_padding, double_padding, good.substr(0, 43), good + "=", pin_with_trailing_bits(),
                                 std::string(44, '='), std::string()}) {
    EXPECT_FALSE(decode_tls_pin(bad).has_value()) << bad;
    std::vector<std::string> pins = {good, bad};
    auto transport = build_https_transport(pins);
    ASSERT_FALSE(transport.has_value()) << bad;
    EXPECT_EQ(transport.error(), (TransportError{TransportErrorKind::Tls, "épingle invalide"}));
    EXPECT_EQ(format_transport_error(transport.error()), "échec TLS : épingle invalide");
  }
}

// The verifier accepts the PEM text as well as the DER bytes taken from it. A truncated DER, text
// that is not a certificate, and a verifier holding another identity's pin are refused.
TEST(TlsPins, VerifierComparesTheKeyDigestOfDerOrPem) {
  const std::string pem = LoopbackServer::certificate_pem(TlsIdentity::Primary);
  PinVerifier verifier{{*decode_tls_pin(LoopbackServer::pin_of(TlsIdentity::Primary))},
                       std::make_shared<const TlsProvider>(TlsProvider{"OpenSSL"})};
  EXPECT_TRUE(verify_pinned_certificate(verifier, velnari_commun::as_bytes(pem)));

  // Rebuilds the DER by joining every PEM line except the dashed markers and base64-decoding the
  // result.
  std::string base64;
  std::istringstream lines(pem);
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("-----")) base64 += line;
  auto der = velnari_commun::base64_decode(base64);
  ASSERT_TRUE(der.has_value());
  EXPECT_TRUE(verify_pinned_certificate(verifier, *der));

  auto truncated = *der;
  truncated.pop_back();
  EXPECT_FALSE(verify_pinned_certificate(verifier, truncated));
  EXPECT_FALSE(verify_pinned_certificate(verifier, velnari_commun::as_bytes("not a certificate")));
  // The second verifier reuses the first one's provider, so only the pin differs.
  PinVerifier other{{*decode_tls_pin(LoopbackServer::pin_of(TlsIdentity::Secondary))}, verifier.provider};
  EXPECT_FALSE(verify_pinned_certificate(other, *der));

  // Only the prefix and the field names of the debug form are checked, not its values.
  std::string debug = debug_form(verifier);
  EXPECT_TRUE(debug.starts_with("PinVerifier {")) << debug;
  EXPECT_NE(debug.find("pins: ["), std::string::npos);
  EXPECT_NE(debug.find("provider: "), std::string::npos);
}

// The Expired identity shows that a matching pin outweighs certificate dates and the host-name
// mismatch. The list puts the Secondary pin first, so the match may be with any listed pin.
TEST(HttpsSender, PinnedServerIsTrustedWhateverItsCertificate) {
  // Every loopback certificate is self-signed and names "localhost", not 127.0.0.1.
  for (TlsIdentity identity : {TlsIdentity::Primary, TlsIdentity::Expired}) {
    LoopbackServer server(LoopbackOptions{.identity = identity});
    auto transport = transport_for({LoopbackServer::pin_of(TlsIdentity::Secondary), server.pin()});
    auto response = transport->send(get(server.base_url() + "/v1/info"));
    ASSERT_TRUE(response.has_value()) << format_transport_error(response.error());
    EXPECT_EQ(response->status, 200);
    // The server records the negotiated TLS version of the first request.
    EXPECT_EQ(server.requests().at(0).tls_version, "TLSv1.3");
  }
}

TEST(HttpsSender, KeyMatchingNoPinIsRefused) {
  LoopbackServer server(LoopbackOptions{.identity = TlsIdentity::Secondary});
  auto transport = transport_for({LoopbackServer::pin_of(TlsIdentity::Primary)});
  auto response = transport->send(get(server.base_url() + "/v1/info"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, TransportErrorKind::PinMismatch);
  EXPECT_EQ(format_transport_error(response.error()), "l'identité TLS du serveur ne correspond plus à celle attendue");
  // A count of zero shows the mismatch ends the exchange before any HTTP request reaches the
  // server.
  EXPECT_EQ(server.count(Endpoint::Info), 0u);
}

// An empty pin list still builds. The self-signed certificate is then judged without pins and
// fails as Tls, not PinMismatch.
TEST(HttpsSender, WithoutPinsASelfSignedServerFailsTls) {
  LoopbackServer server;
  // Also on a system without any authority: the handshake fails the same way.
  auto built = build_https_transport({});
  ASSERT_TRUE(built.has_value()) << format_transport_error(built.error());
  auto response = (*built)->send(get(server.base_url() + "/v1/info"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, TransportErrorKind::Tls) << response.error().text;
  EXPECT_TRUE(format_transport_error(response.error()).starts_with("échec TLS : "));
}

// The pin is right, so only the server's TLS 1.2 limit causes the failure.
TEST(HttpsSender, OffersTlsThirteenOnly) {
  LoopbackServer server(LoopbackOptions{.tls12_only = true});
  auto response = transport_for({server.pin()})->send(get(server.base_url() + "/v1/info"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, TransportErrorKind::Tls) << response.error().text;
}

TEST(HttpsSender, RedirectionIsReturnedNotFollowed) {
  LoopbackServer server;
  server.redirect(Endpoint::Info);
  auto response = transport_for({server.pin()})->send(get(server.base_url() + "/v1/info"));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 302);
  EXPECT_TRUE(header(*response, "location").has_value());
  // The redirection target is never requested: the server counts a single hit.
  EXPECT_EQ(server.count(Endpoint::Info), 1u);
}

// `sin_port` is 0 after value-initialisation, so `bind` takes a free port, which `getsockname`
// then reads back.
TEST(HttpsSender, ClosedPortIsConnect) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(sock);  // nothing listens there now
  auto response = transport_for({LoopbackServer::pin_of(TlsIdentity::Primary)})
                      ->send(get("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1/info"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, TransportErrorKind::Connect) << response.error().text;
  EXPECT_TRUE(format_transport_error(response.error()).starts_with("serveur injoignable : "));
}

TEST(HttpsSender, StalledAnswerTimesOut) {
  LoopbackServer server;
  server.delay(Endpoint::Info, std::chrono::seconds(5));
  // The server waits 5 s but the request allows 1 s; the resulting Timeout error carries an empty
  // text.
  auto response = transport_for({server.pin()})->send(get(server.base_url() + "/v1/info", std::chrono::seconds(1)));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), (TransportError{TransportErrorKind::Timeout, ""}));
  EXPECT_EQ(format_transport_error(response.error()), "délai dépassé");
}

// Polls `done` until it holds: what the test waits for happens on other threads.
template <class Condition>
bool eventually(Condition done) {
  // Up to 60000 checks 1 ms apart, so at least a minute, then one last check.
  for (int i = 0; i < 60000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A stop ends an exchange that would otherwise run for minutes, whether the
// server says nothing (a long poll) or answers one byte at a time; the
// client stays usable afterwards.
TEST(HttpsSender, AStopEndsTheExchangeWhereverItWaits) {
  struct Case {
    const char* name;
    void (*slow_down)(LoopbackServer&);
  };
  // Two ways to keep the exchange running: no answer for two minutes, or an answer trickled out
  // slowly.
  const Case cases[] = {
      {"silent server", [](LoopbackServer& s) { s.delay(Endpoint::Info, std::chrono::minutes(2)); }},
      {"trickled answer", [](LoopbackServer& s) { s.trickle(Endpoint::Info, std::chrono::seconds(1)); }},
  };
  for (const Case& c : cases) {
    LoopbackServer server;
    auto transport = transport_for({server.pin()});
    c.slow_down(server);
    velnari_commun::StopSource stop;
    // The request's own five-minute time-out cannot end it within the test, so only the stop can.
    HttpRequest request = get(server.base_url() + "/v1/info", std::chrono::minutes(5));
    request.stop = stop.get_token();
    std::promise<std::expected<HttpResponse, TransportError>> answered;
    // `send` blocks, so it runs on its own thread and hands its result back through the promise.
    std::thread exchange([&] { answered.set_value(transport->send(std::move(request))); });
    // Waits until the server has the request, so the stop hits an exchange that is already waiting
    // rather than one not yet sent.
    ASSERT_TRUE(eventually([&] { return server.count(Endpoint::Info) == 1; })) << c.name;
    stop.request_stop();
    auto response = answered.get_future().get();
    exchange.join();
    ASSERT_FALSE(response.has_value()) << c.name;
    EXPECT_EQ(response.error(), (TransportError{TransportErrorKind::Cancelled, {}})) << c.name;
    EXPECT_EQ(format_transport_error(response.error()), "échange interrompu par le verrouillage");
    // Clearing the script removes the slowdown, so the next request shows the same transport still
    // answers.
    server.clear_script();
    auto again = transport->send(get(server.base_url() + "/v1/info"));
    ASSERT_TRUE(again.has_value()) << c.name;
    EXPECT_EQ(again->status, 200);
  }
}

TEST(HttpsSender, ATrickledAnswerArrivesWholeAndItsServerSeesAStoppedClientGo) {
  LoopbackServer server;
  auto transport = transport_for({server.pin()});
  // With 1 ms steps the whole JSON body arrives, and the server sees no client leave early.
  server.trickle(Endpoint::Info, std::chrono::milliseconds(1));
  auto whole = transport->send(get(server.base_url() + "/v1/info"));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->body.size() > 20 && whole->body.front() == '{' && whole->body.back() == '}');
  EXPECT_EQ(server.trickles_abandoned(), 0u);

  // With 200 ms steps the answer would take long enough for the stopper thread to act.
  server.trickle(Endpoint::Info, std::chrono::milliseconds(200));
  velnari_commun::StopSource stop;
  HttpRequest request = get(server.base_url() + "/v1/info");
  request.stop = stop.get_token();
  std::thread stopper([&] {
    // A count of 2 means the second request has reached the server; the stop comes only then.
    if (eventually([&] { return server.count(Endpoint::Info) == 2; })) stop.request_stop();
  });
  EXPECT_EQ(transport->send(std::move(request)).error().kind, TransportErrorKind::Cancelled);
  stopper.join();
  // The server notices the client hanging up on its own time, hence the polling.
  EXPECT_TRUE(eventually([&] { return server.trickles_abandoned() == 1; }));
}

// A sender made with a stop that was already asked sends nothing.
TEST(HttpsSender, AStoppedSenderSendsNothing) {
  LoopbackServer server;
  velnari_commun::StopSource stop;
  // The wrapper puts the stop token on every request; the first one is sent before the stop is
  // asked.
  auto stopping = with_stop(transport_for({server.pin()}), stop.get_token());
  ASSERT_TRUE(stopping->send(get(server.base_url() + "/v1/info")).has_value());
  stop.request_stop();
  EXPECT_EQ(stopping->send(get(server.base_url() + "/v1/info")).error().kind, TransportErrorKind::Cancelled);
  // Still one hit: the stopped send never reached the server.
  EXPECT_EQ(server.count(Endpoint::Info), 1u);
}

TEST(HttpsSender, DroppedConnectionIsOtherAndTheClientStaysUsable) {
  LoopbackServer server;
  server.drop_connection(Endpoint::Info);
  auto transport = transport_for({server.pin()});
  auto dropped = transport->send(get(server.base_url() + "/v1/info"));
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().kind, TransportErrorKind::Other) << dropped.error().text;
  // Other is shown with the prefix "erreur réseau : ", and the same transport then serves a normal
  // request.
  EXPECT_TRUE(format_transport_error(dropped.error()).starts_with("erreur réseau : "));
  auto again = transport->send(get(server.base_url() + "/v1/info"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 200);
}

// Whether the answer announces its length (checked before the body) or comes in
// chunks (checked as it arrives), one byte beyond the bound stops the transfer.
TEST(HttpsSender, AnswersBeyondTheRequestsBoundAreStopped) {
  // An answer of exactly 100000 bytes is taken and 100001 are refused, with both framings.
  constexpr std::uint64_t kBound = 100000;
  LoopbackServer server;
  auto transport = transport_for({server.pin()});
  for (bool chunked : {false, true}) {
    struct Case {
      std::size_t size;
      bool taken;
    };
    for (Case c : {Case{kBound, true}, Case{kBound + 1, false}}) {
      server.large_answer(Endpoint::Info, c.size, chunked);
      HttpRequest request = get(server.base_url() + "/v1/info");
      request.max_response_bytes = kBound;
      auto response = transport->send(request);
      ASSERT_EQ(response.has_value(), c.taken) << c.size << (chunked ? " chunked" : "");
      if (c.taken) {
        EXPECT_EQ(response->body.size(), c.size);
      } else {
        EXPECT_EQ(response.error(), (TransportError{TransportErrorKind::TooLarge, {}}));
      }
    }
  }
  // The default bound is a JSON answer's; the client stays usable afterwards.
  EXPECT_EQ(kMaxAnswerBytes, 1u << 20);
  server.large_answer(Endpoint::Info, kMaxAnswerBytes + 1, true);
  // A chunked answer one byte over the default bound gives TooLarge, and the next request on the
  // same transport succeeds.
  EXPECT_EQ(transport->send(get(server.base_url() + "/v1/info")).error().kind, TransportErrorKind::TooLarge);
  EXPECT_TRUE(transport->send(get(server.base_url() + "/v1/info")).has_value());
}

// The client does not read on to the end of a huge answer: the server cannot
// hand 256 MiB to the socket before the client hangs up.
TEST(HttpsSender, AHugeAnswerIsCutShort) {
  // 256 MiB is 268435456 bytes; the server must have handed less than a quarter of that (64 MiB)
  // to its socket.
  constexpr std::size_t kHuge = std::size_t{256} << 20;
  for (bool chunked : {false, true}) {
    LoopbackServer server;
    server.large_answer(Endpoint::Info, kHuge, chunked);
    auto response = transport_for({server.pin()})->send(get(server.base_url() + "/v1/info"));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, TransportErrorKind::TooLarge);
    EXPECT_LT(server.large_answer_bytes_sent(), kHuge / 4) << chunked;
  }
}

// Header lines are bounded on their own, apart from the body: long ones, or a
// great many short ones on a small answer, are a fault of that answer and
// never read as a body too large. The client stays usable afterwards.
TEST(HttpsSender, HeaderLinesAreBoundedApartFromTheBody) {
  HeaderPairs many;
  // 100000 headers of a few bytes each; the other case uses two headers of 40000 bytes.
  for (int i = 0; i < 100000; ++i) many.emplace_back("x-ligne-" + std::to_string(i), "v");
  const std::pair<const char*, HeaderPairs> cases[] = {
      {"two long lines", {{"x-one", std::string(40000, 'a')}, {"x-two", std::string(40000, 'b')}}},
      {"100 000 short lines", many},
  };
  LoopbackServer server;
  auto transport = transport_for({server.pin()});
  for (const auto& [name, headers] : cases) {
    server.extra_headers(Endpoint::Info, headers);
    auto response = transport->send(get(server.base_url() + "/v1/info"));
    ASSERT_FALSE(response.has_value()) << name;
    // The kind is HeadersTooLarge, never TooLarge, even though the body is small.
    EXPECT_EQ(response.error(), (TransportError{TransportErrorKind::HeadersTooLarge, {}})) << name;
    EXPECT_EQ(format_transport_error(response.error()), "en-têtes de la réponse du serveur trop longs");
  }
  EXPECT_TRUE(transport->send(get(server.base_url() + "/v1/info")).has_value());
}

// A deadline cuts each request's own time-out to the time left, and a request
// that would begin past it is not sent. Once a request it cut has timed out,
// the deadline has passed, even on a clock that has not reached it.
TEST(HttpsSender, ADeadlineBoundsEveryRequest) {
  using velnari_commun::Deadline;
  using Clock = Deadline::Clock;
  using std::chrono::seconds;
  // `sent` is how many requests reached the server, and `passed_after` is what the deadline
  // reports after the first send.
  struct Case {
    const char* name;
    std::function<Deadline()> deadline;
    seconds delay;  // before the server answers, well within the request's own 30 s
    bool answered;
    std::size_t sent;
    bool passed_after;
  };
  // Trace: with no deadline, or one an hour away, the answer comes. With a 1 s deadline and a 20 s
  // server delay, the 30 s time-out is cut to about 1 s, so Timeout and passed. The same holds
  // when the clock never moves. A clock already 3 min past a start whose deadline is 2 min sends
  // nothing.
  const Case cases[] = {
      {"none", [] { return Deadline(); }, seconds(0), true, 1, false},
      {"later than the answer", [] { return Deadline(Clock::now() + std::chrono::hours(1)); }, seconds(1), true, 1,
       false},
      {"sooner than the answer", [] { return Deadline(Clock::now() + seconds(1)); }, seconds(20), false, 1, true},
      {"sooner than the answer, on a clock held still",
       [] {
         const auto start = Clock::now();
         // This clock always returns `start`, so by its reading the deadline is never reached.
         return Deadline(start + seconds(1), [start] { return start; });
       },
       seconds(20), false, 1, true},
      {"passed, on a clock of its own",
       [] {
         const auto start = Clock::now();
         return Deadline(start + std::chrono::minutes(2), [start] { return start + std::chrono::minutes(3); });
       },
       seconds(0), false, 0, true},
  };
  for (const Case& c : cases) {
    LoopbackServer server;
    // A delay is scripted only when one is set.
    if (c.delay > seconds(0)) server.delay(Endpoint::Info, c.delay);
    const Deadline deadline = c.deadline();
    auto bounded = with_deadline(transport_for({server.pin()}), deadline);
    auto response = bounded->send(get(server.base_url() + "/v1/info", seconds(30)));
    EXPECT_EQ(response.has_value(), c.answered) << c.name;
    if (!response) {
      EXPECT_EQ(response.error(), (TransportError{TransportErrorKind::Timeout, {}})) << c.name;
    }
    EXPECT_EQ(server.count(Endpoint::Info), c.sent) << c.name;
    EXPECT_EQ(deadline.passed(), c.passed_after) << c.name;
    // Nothing more is sent once it has passed.
    if (c.passed_after) {
      // The next send also fails, and the server count shows it was never sent.
      EXPECT_FALSE(bounded->send(get(server.base_url() + "/v1/info", seconds(30))).has_value()) << c.name;
      EXPECT_EQ(server.count(Endpoint::Info), c.sent) << c.name;
    }
  }
}

// A time-out of its own (a connection that did not open within its time, say)
// that ends a request well before the time left is no sign that the deadline
// came: it stays ahead, and the next request is sent.
TEST(HttpsSender, AnEarlierTimeOutOfItsOwnLeavesTheDeadlineAhead) {
  // A fake sender that counts calls and always returns Timeout with an empty text, without using
  // the network.
  struct TimingOut final : HttpRequestSender {
    std::size_t sent = 0;
    std::expected<HttpResponse, TransportError> send(HttpRequest) override {
      ++sent;
      return std::unexpected(TransportError{TransportErrorKind::Timeout, {}});
    }
  };
  auto inner = std::make_shared<TimingOut>();
  const auto start = velnari_commun::Deadline::Clock::now();
  // The clock is held at `start`, with the deadline 60 s ahead and each request asking for 2
  // minutes.
  const velnari_commun::Deadline deadline(start + std::chrono::seconds(60), [start] { return start; });
  auto bounded = with_deadline(inner, deadline);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(bounded->send(get("https://127.0.0.1:1/v1/info", std::chrono::minutes(2))).error().kind,
              TransportErrorKind::Timeout);
  // Both requests reached the inner sender, and the deadline still reports not passed.
  EXPECT_EQ(inner->sent, 2u);
  EXPECT_FALSE(deadline.passed());
}

TEST(HttpsSender, UnusableUrlIsOther) {
  auto transport = transport_for({LoopbackServer::pin_of(TlsIdentity::Primary)});
  // A plain http URL and text that is not a URL both give Other.
  for (const char* url : {"http://127.0.0.1:1/v1/info", "not a url"}) {
    auto response = transport->send(get(url));
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_EQ(response.error().kind, TransportErrorKind::Other) << response.error().text;
  }
}

TEST(HttpsSender, ResponseHeadersAreLowercasedAndFiltered) {
  LoopbackServer server;
  // An upper-case name, a value with bytes above ASCII, a value with a tab, and one name sent
  // twice.
  server.extra_headers(Endpoint::Info, {{"X-Velnari-Upper", "Valeur"},
                                        {"x-high-byte", "caf\xC3\xA9"},
                                        {"x-tab", "a\tb"},
                                        {"x-twice", "un"},
                                        {"x-twice", "deux"}});
  auto response = transport_for({server.pin()})->send(get(server.base_url() + "/v1/info"));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(header(*response, "x-velnari-upper"), "Valeur");
  // A header whose value holds bytes above ASCII is dropped, while a tab in a value is kept.
  EXPECT_FALSE(header(*response, "x-high-byte").has_value());
  EXPECT_EQ(header(*response, "x-tab"), "a\tb");
  std::vector<std::string> twice;
  for (const auto& [n, v] : response->headers) {
    // Each name survives conversion to bytes and back unchanged, and no name holds an upper-case
    // letter.
    EXPECT_EQ(n, velnari_commun::as_text(velnari_commun::as_bytes(n)));
    for (char c : n) EXPECT_FALSE(c >= 'A' && c <= 'Z') << n;
    if (n == "x-twice") twice.push_back(v);
  }
  // Repeated headers are kept as separate entries, in the order sent.
  EXPECT_EQ(twice, (std::vector<std::string>{"un", "deux"}));
}

TEST(HttpsSender, PostCarriesHeadersInOrderAndTheBody) {
  LoopbackServer server;
  auto body = velnari_commun::as_bytes(R"({"server_id":"x"})");
  // The three headers are given in order, with a JSON body and a 10 s time-out.
  HttpRequest request{HttpMethod::Post,
                      server.base_url() + "/v1/auth/challenge",
                      {{"x-first", "1"}, {"content-type", "application/json"}, {"x-last", "2"}},
                      {body.begin(), body.end()},
                      std::chrono::seconds(10)};
  auto response = transport_for({server.pin()})->send(request);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 401);  // no such account
  auto recorded = server.requests().at(0);
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.body, R"({"server_id":"x"})");
  EXPECT_EQ(recorded.header("x-first"), "1");
  EXPECT_EQ(recorded.header("x-last"), "2");
  // The recorded request carries no "expect" header.
  EXPECT_FALSE(recorded.header("expect").has_value());
}

TEST(HttpsSender, ReusesOneConnectionForSequentialRequests) {
  LoopbackServer server;
  auto transport = transport_for({server.pin()});
  // Five requests in sequence on one transport cost a single TLS handshake.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(transport->send(get(server.base_url() + "/v1/info")).has_value());
  EXPECT_EQ(server.handshakes(), 1u);
  auto other = transport_for({server.pin()});
  ASSERT_TRUE(other->send(get(server.base_url() + "/v1/info")).has_value());
  // A second transport opens its own connection, so the total becomes 2.
  EXPECT_EQ(server.handshakes(), 2u);
}

TEST(HttpsSender, SeveralThreadsShareOneClient) {
  LoopbackServer server;
  auto transport = transport_for({server.pin()});
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // 6 threads times 10 requests each must give 60 answers with status 200.
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto r = transport->send(get(server.base_url() + "/v1/info"));
        if (r && r->status == 200) ++ok;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 60);
  // At most one handshake per thread, so connections are reused across requests.
  EXPECT_LE(server.handshakes(), 6u);
}

// One classification case: a name for the test label, the failure given, and the kind expected.
struct FailureCase {
  const char* name;
  SendFailure failure;
  TransportErrorKind kind;
};

// Lets googletest print a case by its name instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Classification : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Classification, FollowsTheRuleOrder) {
  EXPECT_EQ(classify_send_error(GetParam().failure).kind, GetParam().kind);
}

// Texts that once decided the class no longer do: only codes and the client's own flags.
using K = TransportErrorKind;
// Reading the cases: the flag in the fifth field gives PinMismatch even over a timeout code.
// ETIMEDOUT as the system error turns a connect failure into Timeout. A write error is TooLarge or
// HeadersTooLarge only with the sixth or seventh flag, otherwise Other. A certificate word without
// a TLS code stays Other.
INSTANTIATE_TEST_SUITE_P(
    Cases, Classification,
    ::testing::Values(
        FailureCase{
            "pin_while_connecting", {CURLE_PEER_FAILED_VERIFICATION, "handshake", {}, 0, true, false}, K::PinMismatch},
        FailureCase{"pin_before_time_out", {CURLE_OPERATION_TIMEDOUT, "x", {}, 0, true, false}, K::PinMismatch},
        FailureCase{"timeout_during_tls",
                    {CURLE_OPERATION_TIMEDOUT, "tls handshake", {"certificate"}, 0, false, false},
                    K::Timeout},
        FailureCase{
            "system_time_out_while_connecting", {CURLE_COULDNT_CONNECT, "x", {}, ETIMEDOUT, false, false}, K::Timeout},
        FailureCase{"answer_stopped_by_the_client", {CURLE_WRITE_ERROR, "x", {}, 0, false, true}, K::TooLarge},
        FailureCase{"header_lines_stopped_by_the_client",
                    {CURLE_WRITE_ERROR, "x", {}, 0, false, false, true},
                    K::HeadersTooLarge},
        FailureCase{
            "announced_length_beyond_the_bound", {CURLE_FILESIZE_EXCEEDED, "x", {}, 0, false, false}, K::TooLarge},
        FailureCase{"peer_verification", {CURLE_PEER_FAILED_VERIFICATION, "x", {}, 0, false, false}, K::Tls},
        FailureCase{"tls_code", {CURLE_SSL_CONNECT_ERROR, "SSL connect error", {}, 0, false, false}, K::Tls},
        FailureCase{"certificate_word_without_tls_code",
                    {CURLE_RECV_ERROR, "bad certificate", {"tls alert"}, 0, false, false},
                    K::Other},
        FailureCase{"refused",
                    {CURLE_COULDNT_CONNECT, "Couldn't connect to server", {"Connection refused"}, 0, false, false},
                    K::Connect},
        FailureCase{"unresolved", {CURLE_COULDNT_RESOLVE_HOST, "x", {}, 0, false, false}, K::Connect},
        FailureCase{"write_error_of_another_cause", {CURLE_WRITE_ERROR, "x", {}, 0, false, false}, K::Other},
        FailureCase{"other", {CURLE_GOT_NOTHING, "Empty reply from server", {}, 0, false, false}, K::Other}),
    [](const ::testing::TestParamInfo<FailureCase>& tested) { return std::string(tested.param.name); });

TEST(Classification, ChainsTheCausesIntoTheText) {
  // The outer text and each cause are joined with " : " in order, outermost first.
  auto error = classify_send_error({CURLE_COULDNT_CONNECT, "outer", {"middle", "inner"}, 0, false, false});
  EXPECT_EQ(error, (TransportError{K::Connect, "outer : middle : inner"}));
  // `format_transport_error` puts a prefix before the text for each kind; TooLarge with an empty
  // text gives a fixed phrase.
  EXPECT_EQ(format_transport_error({K::Other, "x"}), "erreur réseau : x");
  EXPECT_EQ(format_transport_error({K::Tls, "épingle invalide"}), "échec TLS : épingle invalide");
  EXPECT_EQ(format_transport_error({K::TooLarge, {}}), "réponse du serveur trop grande");
}

}  // namespace
}  // namespace reraderavi_protocole::client
