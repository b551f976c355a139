/*
 * Exercises the client API against a local HTTPS test server: login by signed challenge, info,
 * deposit, listing, long-poll wait, download, acknowledgement, refusals and statuses. Each
 * ApiClient test gets a fresh server with two accounts and a transport pinned to that server's
 * certificate. The transport is wrapped in RecordingSender, so the requests leaving the client can
 * be compared with what the server recorded. Scripting calls such as raw_answer, refuse and
 * undefined_key shape the next answers before the call under test. Tests outside the fixture use
 * small stub senders to check bounds, digest header lookup and the byte layouts that get signed.
 */
#include "reraderavi_protocole/client/api.hpp"

#include "rsa_core/keys.hpp"
#include "rsa_core/sign.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_commun/hex.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_commun/sha256.hpp"
#include "velnari_test_support/loopback_server.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace reraderavi_protocole::client {
namespace {

using velnari_commun::as_bytes;
using velnari_test_support::Endpoint;
using velnari_test_support::LoopbackServer;
using velnari_test_support::Refusal;
using Bytes = std::vector<std::uint8_t>;

// Reads an unencrypted PKCS#8 PEM key from the fixture directory. If it cannot be read, it throws
// rather than letting the suite go on without a key.
rsa_core::RsaPrivateKey fixture_key(const char* name) {
  auto pem = velnari_test_support::read_file(std::string(VELNARI_FIXTURE_DIR) + "/keys/" + name);
  auto key = rsa_core::private_key_from_pkcs8_pem(velnari_commun::as_text(pem), std::nullopt);
  if (!key) throw std::runtime_error("clé de test illisible");
  return *key;
}

std::string public_pem(const rsa_core::RsaPrivateKey& key) {
  return rsa_core::public_key_to_pem(rsa_core::to_public_key(key));
}

using velnari_commun::sha256;

// Bodies are compared as text throughout these tests.
std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

// Passes every request on to the real client, keeping a copy of it.
class RecordingSender : public HttpRequestSender {
 public:
  explicit RecordingSender(std::shared_ptr<HttpRequestSender> inner) : inner_(std::move(inner)) {}
  // The copy is taken under the lock, and the lock is released before the real send. This way a
  // long poll on one thread does not hold up requests from another.
  std::expected<HttpResponse, TransportError> send(HttpRequest request) override {
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(request);
    }
    return inner_->send(std::move(request));
  }
  // Returns a copy, so callers can index it while other threads keep sending.
  std::vector<HttpRequest> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::shared_ptr<HttpRequestSender> inner_;
  mutable std::mutex mutex_;
  std::vector<HttpRequest> sent_;
};

// Matches the name exactly, case included, as the client stored it; the first match wins.
std::optional<std::string> header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return std::nullopt;
}

class ApiClient : public ::testing::Test {
 protected:
  // The keys are loaded once per suite and kept behind static pointers, which TearDownTestSuite
  // frees.
  static void SetUpTestSuite() {
    alice_ = new rsa_core::RsaPrivateKey(fixture_key("alice.pem"));
    bob_ = new rsa_core::RsaPrivateKey(fixture_key("bob.pem"));
  }
  static void TearDownTestSuite() {
    delete alice_;
    delete bob_;
  }

  // Runs before each test on a new server_, so accounts, fingerprints and the pin are fresh every
  // time. The transport accepts only server_.pin().
  void SetUp() override {
    alice_fp_ = server_.add_account(alice_id_, public_pem(*alice_));
    bob_fp_ = server_.add_account(bob_id_, public_pem(*bob_));
    auto built = build_https_transport(std::vector<std::string>{server_.pin()});
    ASSERT_TRUE(built.has_value());
    sender_ = std::make_unique<RecordingSender>(*built);
  }

  // Uses EXPECT rather than ASSERT because ASSERT cannot appear in a function that returns a
  // value. On failure the test goes on with an empty session, and later calls fail visibly.
  ApiSession login(const wire::Id16& id, const rsa_core::RsaPrivateKey& key) {
    auto session = authenticate(*sender_, server_.base_url(), id, key);
    EXPECT_TRUE(session.has_value());
    return session ? *session : ApiSession{};
  }

  // Logs in as Alice and deposits the file for Bob. Returns the transport id as text, or an empty
  // string on failure.
  std::string deposit_to_bob(const Bytes& file) {
    auto alice = login(alice_id_, *alice_);
    auto deposit = deposit_message(*sender_, alice, *alice_, bob_fp_, file);
    EXPECT_TRUE(deposit.has_value());
    return deposit ? deposit->transport_id : std::string();
  }

  static rsa_core::RsaPrivateKey* alice_;
  static rsa_core::RsaPrivateKey* bob_;
  LoopbackServer server_;
  std::unique_ptr<RecordingSender> sender_;
  const wire::Id16 alice_id_{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                             0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  const wire::Id16 bob_id_{0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7,
                           0xb8, 0xb9, 0xba, 0xbb, 0xbc, 0xbd, 0xbe, 0xbf};
  rsa_core::Fingerprint alice_fp_{};
  rsa_core::Fingerprint bob_fp_{};
};

rsa_core::RsaPrivateKey* ApiClient::alice_ = nullptr;
rsa_core::RsaPrivateKey* ApiClient::bob_ = nullptr;

template <class T>
ApiError api_error(const ClientResult<T>& result) {
  EXPECT_FALSE(result.has_value());
  if (result || !std::holds_alternative<ApiError>(result.error())) return {};
  return std::get<ApiError>(result.error());
}

template <class T>
std::string protocol_text(const ClientResult<T>& result) {
  EXPECT_FALSE(result.has_value());
  // This placeholder matches no expected message.
  if (result || !std::holds_alternative<ProtocolError>(result.error())) return "(pas une erreur de protocole)";
  return std::get<ProtocolError>(result.error()).text;
}

TEST_F(ApiClient, AuthenticatesBySignedChallenge) {
  // Trailing slashes on the base URL are dropped. The session keeps the bare URL, and each path
  // below joins it with a single slash.
  auto session = authenticate(*sender_, server_.base_url() + "///", alice_id_, *alice_);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->base_url, server_.base_url());
  EXPECT_EQ(session->server_id, alice_id_);

  auto sent = sender_->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].url, server_.base_url() + "/v1/auth/challenge");
  EXPECT_EQ(sent[0].method, HttpMethod::Post);
  EXPECT_EQ(sent[0].headers, (HeaderList{{"content-type", "application/json"}}));
  // The account id is sent in the dashed form.
  EXPECT_EQ(text(sent[0].body), R"({"server_id":"00010203-0405-0607-0809-0a0b0c0d0e0f"})");
  EXPECT_EQ(sent[0].timeout, std::chrono::seconds(30));
  EXPECT_EQ(sent[1].url, server_.base_url() + "/v1/auth/token");
  EXPECT_EQ(sent[1].headers, (HeaderList{{"content-type", "application/json"}}));
  EXPECT_EQ(sent[1].timeout, std::chrono::seconds(30));
  auto body = text(sent[1].body);
  EXPECT_TRUE(body.starts_with(R"({"server_id":"00010203-0405-0607-0809-0a0b0c0d0e0f","challenge_id":")")) << body;
  auto sig_at = body.find(R"(","signature":")");
  ASSERT_NE(sig_at, std::string::npos);
  // sig_at + 15 skips "","signature":"", which is 15 characters, and the final 2 drops the closing
  // "}. A 4096-bit signature is 512 bytes; 512 / 3 rounds up to 171 groups of four, which is 684
  // characters.
  EXPECT_EQ(body.size() - (sig_at + 15) - 2, 684u);  // a 4096-bit signature in base64

  // The token works for an authenticated call.
  EXPECT_TRUE(list_pending(*sender_, *session, 10).has_value());
}

TEST_F(ApiClient, OperatorCertificateGoesIntoTheChallenge) {
  ASSERT_TRUE(authenticate_with_operator(*sender_, server_.base_url(), alice_id_, *alice_, "cert").has_value());
  EXPECT_EQ(text(sender_->sent()[0].body),
            R"({"server_id":"00010203-0405-0607-0809-0a0b0c0d0e0f","operator_certificate":"cert"})");
}

TEST_F(ApiClient, RefusedChallengeStopsBeforeTheTokenRequest) {
  // An id of all 0x77 bytes has no account, so the challenge is refused with 401, code 3, and no
  // token request follows.
  wire::Id16 stranger{};
  stranger.fill(0x77);
  auto session = authenticate(*sender_, server_.base_url(), stranger, *alice_);
  auto error = api_error(session);
  EXPECT_EQ(error.status, 401);
  EXPECT_EQ(error.code, 3);
  EXPECT_EQ(server_.count(Endpoint::Token), 0u);
}

TEST_F(ApiClient, WrongKeyIsRefusedByTheServer) {
  auto error = api_error(authenticate(*sender_, server_.base_url(), alice_id_, *bob_));
  EXPECT_EQ(error.code, 6);  // signature_invalid
}

TEST_F(ApiClient, NonceMustBeThirtyTwoBytesOfPaddedBase64) {
  // 31 and 33 bytes both encode to 44 characters, the same as 32 bytes, so a length check alone
  // would let them through. The other cases are 3 bytes, non-base64 characters, and the URL-safe
  // alphabet.
  const std::string n31 = velnari_commun::base64_encode(Bytes(31, 1));
  const std::string n33 = velnari_commun::base64_encode(Bytes(33, 1));
  for (const std::string& nonce :
       {n31, n33, std::string("AAAA"), std::string(44, '*'), velnari_commun::base64url_encode(Bytes(32, 0xff))}) {
    server_.raw_answer(Endpoint::Challenge, 200, R"({"challenge_id":"c","nonce":")" + nonce + R"(","expires_in":60})");
    EXPECT_EQ(protocol_text(authenticate(*sender_, server_.base_url(), alice_id_, *alice_)), "défi") << nonce;
  }
  EXPECT_EQ(server_.count(Endpoint::Token), 0u);
}

TEST_F(ApiClient, TokenMustBeFortyThreeCharactersOfUrlSafeBase64) {
  // 32 bytes in unpadded URL-safe base64 take 43 characters. 43 × 6 = 258 bits for 256 bits of
  // data, so the last character carries two unused bits, which must be zero.
  const std::string good = velnari_commun::base64url_encode(Bytes(32, 0x41));
  std::string trailing_bits = good;
  trailing_bits[42] = 'B';  // 'A' + unused bit set
  // The refused forms are: padded, standard alphabet (32 bytes of 0xfb encode with '+' and '/'), a
  // nonzero unused bit, 42 characters, and empty.
  for (const std::string& token : {good + "=", velnari_commun::base64_encode(Bytes(32, 0xfb)).substr(0, 43),
                                   trailing_bits, good.substr(0, 42), std::string()}) {
    server_.raw_answer(Endpoint::Token, 200, R"({"token":")" + token + R"(","expires_at":1,"server_time":0})");
    EXPECT_EQ(protocol_text(authenticate(*sender_, server_.base_url(), alice_id_, *alice_)), "token") << token;
  }
}

TEST_F(ApiClient, AnswerWithAnUndefinedKeyIsAProtocolError) {
  // The server adds a key the structure does not define. The protocol error must name that key,
  // for the challenge and for info alike.
  server_.undefined_key(Endpoint::Challenge, "surplus");
  auto text_of_error = protocol_text(authenticate(*sender_, server_.base_url(), alice_id_, *alice_));
  EXPECT_NE(text_of_error.find("surplus"), std::string::npos) << text_of_error;
  server_.undefined_key(Endpoint::Info, "extra");
  EXPECT_NE(protocol_text(get_info(*sender_, server_.base_url())).find("extra"), std::string::npos);
}

TEST_F(ApiClient, InfoCarriesNoAuthentication) {
  server_.set_ready(false, "maintenance");
  // Info needs no session: no headers go out, and the server sees neither authorization nor the
  // account header. The trailing '/' is dropped from the URL.
  auto info = get_info(*sender_, server_.base_url() + "/");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->protocol, 1u);
  EXPECT_FALSE(info->ready);
  EXPECT_EQ(info->reason, "maintenance");
  // These are the test server's values, passed through unchanged.
  EXPECT_EQ(info->max_file_bytes, 4u * 1024 * 1024);
  EXPECT_EQ(info->status_batch_max, 100u);
  auto sent = sender_->sent().at(0);
  EXPECT_EQ(sent.url, server_.base_url() + "/v1/info");
  EXPECT_TRUE(sent.headers.empty());
  auto recorded = server_.requests().at(0);
  EXPECT_FALSE(recorded.header("authorization").has_value());
  EXPECT_FALSE(recorded.header("x-velnari-server-id").has_value());
}

TEST_F(ApiClient, RefusalsCarryTheServerCode) {
  // kAlways keeps the refusal in place for every call, so both tries see it. The code "not_ready"
  // arrives as 23.
  server_.refuse(Endpoint::Info, Refusal{503, "not_ready", "pas prêt"}, LoopbackServer::kAlways);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(api_error(get_info(*sender_, server_.base_url())), (ApiError{503, 23, "pas prêt", {}}));
  server_.clear_script();
  // A 302 is not followed; it returns as an ApiError with code 255 and a generic text. The
  // redirect covers only one answer, so the next call succeeds.
  server_.redirect(Endpoint::Info);
  EXPECT_EQ(api_error(get_info(*sender_, server_.base_url())), (ApiError{302, 255, "réponse HTTP 302", {}}));
  EXPECT_TRUE(get_info(*sender_, server_.base_url()).has_value());
}

TEST_F(ApiClient, AuthenticatedCallsCarryAccountAndToken) {
  auto session = login(alice_id_, *alice_);
  auto headers = auth_headers(session);
  EXPECT_EQ(headers, (HeaderList{{"x-velnari-server-id", "00010203-0405-0607-0809-0a0b0c0d0e0f"}}));
  // The token is sent as "Bearer " plus its unpadded URL-safe base64: 7 + 43 = 50 characters for a
  // 32-byte token.
  const auto bearer = bearer_authorization(session);
  EXPECT_EQ(bearer.view(), "Bearer " + velnari_commun::base64url_encode(session.token));
  EXPECT_EQ(bearer.size(), 7u + 43u);

  ASSERT_TRUE(list_pending(*sender_, session, 7).has_value());
  auto sent = sender_->sent().back();
  EXPECT_EQ(sent.url, server_.base_url() + "/v1/messages?limit=7");
  // Authorization is kept apart from the header list, yet the server still receives it as the
  // authorization header.
  EXPECT_EQ(sent.headers, headers);
  EXPECT_EQ(sent.authorization, bearer);
  EXPECT_EQ(server_.requests().back().header("authorization"), std::string(bearer.view()));
}

// Each authenticated call as it reached the server: the account's header, the
// token, then the content type of a call with a body, and nothing refused for
// its order.
TEST_F(ApiClient, AuthenticationHeadersComeBeforeTheContentType) {
  std::string id = deposit_to_bob({4, 5, 6});
  std::string second = deposit_to_bob({7});
  auto bob = login(bob_id_, *bob_);
  auto tid = *wire::id_from_hex(id);
  EXPECT_TRUE(list_pending(*sender_, bob, 10).has_value());
  EXPECT_TRUE(wait_pending(*sender_, bob, 1).has_value());
  EXPECT_TRUE(download_message(*sender_, bob, tid).has_value());
  EXPECT_TRUE(ack_message(*sender_, bob, *bob_, tid).has_value());
  EXPECT_TRUE(nack_message(*sender_, bob, *bob_, *wire::id_from_hex(second)).has_value());
  EXPECT_TRUE(get_statuses(*sender_, bob, std::vector<wire::Id16>{tid}).has_value());

  const std::vector<std::string> get = {"x-velnari-server-id", "authorization"};
  const std::vector<std::string> post = {"x-velnari-server-id", "authorization", "content-type"};
  std::size_t authenticated = 0;
  // The auth calls carry no token and are skipped.
  for (const auto& request : server_.requests()) {
    if (request.target.starts_with("/v1/auth/")) continue;
    ++authenticated;
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers)
      if (name == "x-velnari-server-id" || name == "authorization" || name == "content-type") names.push_back(name);
    EXPECT_EQ(names, request.method == "POST" ? post : get) << request.method << " " << request.target;
  }
  EXPECT_EQ(authenticated, 8u);  // two deposits, list, wait, download, ack, nack, statuses
  EXPECT_EQ(server_.header_order_violations(), std::vector<std::string>{});
}

TEST_F(ApiClient, RefusedTokensGiveTheirCodes) {
  auto session = login(alice_id_, *alice_);
  // An expired token gives code 5; a token the server no longer knows gives 4.
  server_.expire_tokens();
  EXPECT_EQ(api_error(list_pending(*sender_, session, 1)).code, 5);
  server_.forget_tokens();
  EXPECT_EQ(api_error(list_pending(*sender_, session, 1)).code, 4);
}

TEST_F(ApiClient, DepositListDownloadAndAcknowledge) {
  const Bytes file = {'s', 'c', 'e', 'l', 'l', 0x00, 0xff};
  std::string id = deposit_to_bob(file);
  // 16-byte transport ids are sent as 32 hex digits.
  ASSERT_EQ(id.size(), 32u);

  auto bob = login(bob_id_, *bob_);
  auto list = list_pending(*sender_, bob, 10);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->messages.size(), 1u);
  EXPECT_FALSE(list->more);
  EXPECT_EQ(list->messages[0].transport_id, id);
  EXPECT_EQ(list->messages[0].size, file.size());
  EXPECT_EQ(list->messages[0].sha256, wire::bytes32_to_hex(sha256(file)));

  auto tid = *wire::id_from_hex(id);
  auto download = download_message(*sender_, bob, tid);
  ASSERT_TRUE(download.has_value());
  EXPECT_EQ(download->body, file);
  EXPECT_EQ(download->sha256, sha256(file));
  // Downloads get 120 seconds, where the auth calls got 30.
  EXPECT_EQ(sender_->sent().back().timeout, std::chrono::seconds(120));

  auto ack = ack_message(*sender_, bob, *bob_, tid);
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->state, "received");
  EXPECT_EQ(header(sender_->sent().back().headers, "content-type"), "application/json");
  // After the acknowledgement the message drops off the pending list, and the server marks it as
  // received.
  EXPECT_TRUE(list_pending(*sender_, bob, 10)->messages.empty());
  EXPECT_EQ(server_.message(id)->state, "received");
}

TEST_F(ApiClient, NackQuarantinesTheMessage) {
  std::string id = deposit_to_bob({1, 2, 3});
  auto bob = login(bob_id_, *bob_);
  auto nack = nack_message(*sender_, bob, *bob_, *wire::id_from_hex(id));
  ASSERT_TRUE(nack.has_value());
  // A single nack is enough to quarantine: the count is 1 and the state becomes undeliverable.
  EXPECT_EQ(nack->nack_count, 1u);
  EXPECT_TRUE(nack->quarantined);
  EXPECT_EQ(server_.message(id)->state, "undeliverable");
}

TEST_F(ApiClient, AcknowledgementsSignAccountTokenAndMessage) {
  std::string id = deposit_to_bob({9});
  auto bob = login(bob_id_, *bob_);
  auto tid = *wire::id_from_hex(id);
  // Signed with the wrong key: the server refuses it.
  EXPECT_EQ(api_error(ack_message(*sender_, bob, *alice_, tid)).code, 6);
  auto unknown = tid;
  // Flipping one bit of the first byte gives an id with no message behind it. The result is code
  // 11, with that id echoed back in hex.
  unknown[0] ^= 1;
  auto missing = api_error(ack_message(*sender_, bob, *bob_, unknown));
  EXPECT_EQ(missing.code, 11);
  EXPECT_EQ(missing.transport_id, wire::id_to_hex(unknown));
}

TEST_F(ApiClient, ListHonoursTheLimit) {
  for (int i = 0; i < 3; ++i) server_.put_message(bob_fp_, {static_cast<std::uint8_t>(i)});
  auto bob = login(bob_id_, *bob_);
  auto two = list_pending(*sender_, bob, 2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->messages.size(), 2u);
  EXPECT_TRUE(two->more);
  // A limit of 0 returns no messages but still reports more, since three are waiting.
  auto none = list_pending(*sender_, bob, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->messages.empty());
  EXPECT_TRUE(none->more);
  EXPECT_EQ(sender_->sent().back().url, server_.base_url() + "/v1/messages?limit=0");
}

TEST_F(ApiClient, DownloadDigestHeader) {
  std::string id = server_.put_message(bob_fp_, {1, 2, 3});
  auto bob = login(bob_id_, *bob_);
  auto tid = *wire::id_from_hex(id);
  // One answer carries a digest that does not match its body. The client returns the header value
  // as is, and the next download carries the right one.
  server_.wrong_digest(1);
  auto wrong = download_message(*sender_, bob, tid);
  ASSERT_TRUE(wrong.has_value());
  ASSERT_TRUE(wrong->sha256.has_value());
  EXPECT_NE(*wrong->sha256, sha256(wrong->body));
  EXPECT_EQ(download_message(*sender_, bob, tid)->sha256, sha256(Bytes{1, 2, 3}));

  const std::string lower = wire::bytes32_to_hex(sha256(Bytes{7}));
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Header names match in any case, but the value must be 64 lowercase hex digits. Upper-case hex,
  // 65 digits or a missing header all give no digest, while the body is still returned.
  server_.raw_answer(Endpoint::Download, 200, "\x07", {{"X-Velnari-Sha256", upper}});
  EXPECT_EQ(download_message(*sender_, bob, tid)->sha256, std::nullopt);
  server_.raw_answer(Endpoint::Download, 200, "\x07", {{"X-VELNARI-SHA256", lower}});
  EXPECT_EQ(download_message(*sender_, bob, tid)->sha256, sha256(Bytes{7}));
  server_.raw_answer(Endpoint::Download, 200, "\x07", {{"x-velnari-sha256", lower + "0"}});
  EXPECT_EQ(download_message(*sender_, bob, tid)->sha256, std::nullopt);
  server_.raw_answer(Endpoint::Download, 200, "\x07", {});
  auto no_header = download_message(*sender_, bob, tid);
  ASSERT_TRUE(no_header.has_value());
  EXPECT_EQ(no_header->body, Bytes{7});
  EXPECT_EQ(no_header->sha256, std::nullopt);
}

TEST_F(ApiClient, AnswersBeyondTheirBoundAreRefused) {
  server_.large_answer(Endpoint::Info, kMaxAnswerBytes + 1, false);
  EXPECT_EQ(protocol_text(get_info(*sender_, server_.base_url())), "réponse du serveur trop grande");
  // The bound is passed to the sender as max_response_bytes, which is kMaxAnswerBytes for JSON
  // answers.
  EXPECT_EQ(sender_->sent().back().max_response_bytes, kMaxAnswerBytes);

  const std::string id = deposit_to_bob(Bytes(5000, 7));
  auto bob = login(bob_id_, *bob_);
  const auto tid = *wire::id_from_hex(id);
  // A limit one byte under the file size fails with the download text, and a limit equal to the
  // size passes. Without a limit, kDefaultMaxDownloadBytes applies.
  EXPECT_EQ(protocol_text(download_message(*sender_, bob, tid, 4999)), "fichier reçu trop gros pour ce serveur");
  EXPECT_EQ(sender_->sent().back().max_response_bytes, 4999u);
  auto exact = download_message(*sender_, bob, tid, 5000);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->body, Bytes(5000, 7));
  download_message(*sender_, bob, tid);
  EXPECT_EQ(sender_->sent().back().max_response_bytes, kDefaultMaxDownloadBytes);

  // 100 000 header lines on a 1 kB file: that answer does not conform, and the file is not too large.
  const auto small = *wire::id_from_hex(deposit_to_bob(Bytes(1000, 8)));
  velnari_test_support::HeaderPairs lines;
  for (int i = 0; i < 100000; ++i) lines.emplace_back("x-ligne-" + std::to_string(i), "v");
  server_.extra_headers(Endpoint::Download, std::move(lines));
  // The flood fails as a header error and is not classed as too large. The next download, without
  // the extra lines, returns the file.
  auto flooded = download_message(*sender_, bob, small);
  EXPECT_EQ(protocol_text(flooded), "en-têtes trop longs");
  EXPECT_FALSE(!flooded && is_download_too_large(flooded.error()));
  EXPECT_EQ(download_message(*sender_, bob, small).value().body, Bytes(1000, 8));
}

// A sender that does not stop at the bound: the client still drops the answer.
class UnboundedSender : public HttpRequestSender {
 public:
  explicit UnboundedSender(std::size_t size) : size_(size) {}
  std::expected<HttpResponse, TransportError> send(HttpRequest) override {
    // Ignores max_response_bytes and always returns size_ bytes of '{', so the size check must be
    // the client's own.
    return HttpResponse{200, {}, Bytes(size_, '{')};
  }

 private:
  std::size_t size_;
};

TEST(ApiBounds, HoldEvenWhenTheSenderDoesNotStop) {
  UnboundedSender json(kMaxAnswerBytes + 1);
  // One byte past kMaxAnswerBytes fails for info, and 11 bytes against a download limit of 10
  // fails for the file.
  EXPECT_EQ(protocol_text(get_info(json, "https://h")), "réponse du serveur trop grande");
  UnboundedSender file(11);
  EXPECT_EQ(protocol_text(download_message(file, ApiSession{"https://h", {}, {}, 0}, wire::Id16{}, 10)),
            "fichier reçu trop gros pour ce serveur");
}

// A sender whose answers name the digest header in capitals, as another HTTP layer might.
class CapitalisedSender : public HttpRequestSender {
 public:
  std::expected<HttpResponse, TransportError> send(HttpRequest) override {
    // Two digest headers differ only in the case of their names; one holds 64 'a' and the other 64
    // 'b'.
    return HttpResponse{
        200, {{"X-Velnari-SHA256", std::string(64, 'a')}, {"x-velnari-sha256", std::string(64, 'b')}}, {}};
  }
};

TEST(ApiDownload, FirstDigestHeaderMatchesWithoutRegardToCase) {
  CapitalisedSender sender;
  auto download = download_message(sender, ApiSession{"https://h", {}, {}, 0}, wire::Id16{});
  ASSERT_TRUE(download.has_value());
  wire::Bytes32 expected;
  expected.fill(0xaa);
  // The first header wins: 64 'a' digits decode to 32 bytes of 0xaa.
  EXPECT_EQ(download->sha256, expected);
}

TEST_F(ApiClient, StatusesOfDeposits) {
  std::string first = deposit_to_bob({1});
  std::string second = deposit_to_bob({2});
  auto alice = login(alice_id_, *alice_);
  std::vector<wire::Id16> ids = {*wire::id_from_hex(first), *wire::id_from_hex(second)};
  auto statuses = get_statuses(*sender_, alice, ids);
  ASSERT_TRUE(statuses.has_value());
  // The test server reports both deposits as delivered, in the order they were asked for.
  EXPECT_EQ(statuses->statuses, (std::vector<wire::TransportStatus>{{first, "delivered"}, {second, "delivered"}}));
  // The ids are sent as the hex text the deposits returned.
  EXPECT_EQ(text(sender_->sent().back().body), R"({"transport_ids":[")" + first + R"(",")" + second + R"("]})");

  auto empty = get_statuses(*sender_, alice, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->statuses.empty());
  EXPECT_EQ(text(sender_->sent().back().body), R"({"transport_ids":[]})");
  EXPECT_EQ(sender_->sent().back().url, server_.base_url() + "/v1/messages/status");
}

TEST_F(ApiClient, DepositBodyIsTheFixedMultipartForm) {
  auto alice = login(alice_id_, *alice_);
  // One file is empty; the other holds "--", CRLF and a NUL, bytes that look like multipart
  // framing. The form must carry both unchanged.
  for (const Bytes& file : {Bytes{}, Bytes{'-', '-', '\r', '\n', 0}}) {
    auto deposit = deposit_message(*sender_, alice, *alice_, bob_fp_, file);
    ASSERT_TRUE(deposit.has_value());
    EXPECT_EQ(deposit->state, "accepted");

    auto sent = sender_->sent().back();
    EXPECT_EQ(sent.url, server_.base_url() + "/v1/messages");
    EXPECT_EQ(sent.timeout, std::chrono::seconds(120));
    ASSERT_EQ(sent.headers.size(), 2u);
    // The content type is the second header, after the account header.
    std::string content_type = sent.headers[1].second;
    ASSERT_TRUE(content_type.starts_with("multipart/form-data; boundary=velnari-")) << content_type;
    // "multipart/form-data; boundary=" is 30 characters. The boundary is "velnari-" (8 characters)
    // plus 32 hex digits, 40 in all, and the hex part must decode.
    std::string boundary = content_type.substr(30);
    ASSERT_EQ(boundary.size(), 40u);
    EXPECT_TRUE(velnari_commun::hex_lower_decode(boundary.substr(8)).has_value());

    wire::Bytes32 digest = sha256(file);
    wire::DepositMeta meta{velnari_commun::hex_lower(bob_fp_), wire::bytes32_to_hex(digest), ""};
    std::string body = text(sent.body);
    auto meta_start = body.find("\r\n\r\n") + 4;
    auto meta_end = body.find("\r\n", meta_start);
    std::string meta_json = body.substr(meta_start, meta_end - meta_start);
    // With a 40-character boundary, the fixed framing adds 304 bytes to the meta JSON and the
    // file, whatever their content.
    EXPECT_EQ(sent.body.size(), meta_json.size() + file.size() + 304);
    EXPECT_EQ(sent.body, multipart_body(boundary, as_bytes(meta_json), file));
    std::string prefix = R"({"recipient_fingerprint":")" + meta.recipient_fingerprint + R"(","file_sha256":")" +
                         meta.file_sha256 + R"(","signature":")";
    ASSERT_TRUE(meta_json.starts_with(prefix)) << meta_json;
    auto signature =
        velnari_commun::base64_decode(meta_json.substr(prefix.size(), meta_json.size() - prefix.size() - 2));
    ASSERT_TRUE(signature.has_value());
    EXPECT_TRUE(rsa_core::verify_pss_sha256(rsa_core::to_public_key(*alice_),
                                            deposit_signed_message(alice, bob_fp_, digest), *signature)
                    .has_value());

    auto recorded = server_.requests().back();
    EXPECT_EQ(recorded.parts,
              (velnari_test_support::HeaderPairs{{"meta", "application/json"}, {"file", "application/octet-stream"}}));
    EXPECT_EQ(server_.message(deposit->transport_id)->bytes, file);
  }
}

TEST_F(ApiClient, DepositRefusals) {
  auto alice = login(alice_id_, *alice_);
  rsa_core::Fingerprint nobody{};
  // An unknown recipient (all-zero fingerprint) gives code 10, a signature made with the wrong key
  // gives 6, and a deposit to oneself gives 19.
  EXPECT_EQ(api_error(deposit_message(*sender_, alice, *alice_, nobody, Bytes{1})).code, 10);
  EXPECT_EQ(api_error(deposit_message(*sender_, alice, *bob_, bob_fp_, Bytes{1})).code, 6);
  EXPECT_EQ(api_error(deposit_message(*sender_, alice, *alice_, alice_fp_, Bytes{1})).code, 19);
}

TEST_F(ApiClient, WaitRangeAndRequestTimeOut) {
  server_.put_message(bob_fp_, {1});  // answers at once
  auto bob = login(bob_id_, *bob_);
  struct Case {
    std::uint32_t asked;
    const char* query;
    int timeout;
  };
  for (Case c :
       {Case{0, "timeout=1", 16}, Case{7, "timeout=7", 22}, Case{25, "timeout=25", 40}, Case{100, "timeout=25", 40}}) {
    auto wait = wait_pending(*sender_, bob, c.asked);
    ASSERT_TRUE(wait.has_value());
    EXPECT_TRUE(wait->pending);
    auto sent = sender_->sent().back();
    EXPECT_EQ(sent.url, server_.base_url() + "/v1/messages/wait?" + c.query);
    EXPECT_EQ(sent.timeout, std::chrono::seconds(c.timeout));
  }
}

TEST_F(ApiClient, LongPollIsReleasedByADeposit) {
  auto bob = login(bob_id_, *bob_);
  // With nothing pending, a 1-second wait ends with pending false.
  auto nothing = wait_pending(*sender_, bob, 1);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->pending);

  // Starts as an error, so a thread that never assigns it shows up as a failure.
  ClientResult<wire::WaitResponse> released = std::unexpected(ClientError{ProtocolError{"pas lancé"}});
  // The 20-second wait runs on its own thread, and the deposit made on this thread ends it early.
  // RecordingSender's mutex guards the shared record of sent requests.
  std::thread waiter([&] { released = wait_pending(*sender_, bob, 20); });
  deposit_to_bob({4, 2});
  waiter.join();
  ASSERT_TRUE(released.has_value());
  EXPECT_TRUE(released->pending);
}

TEST_F(ApiClient, NetworkFailureIsTransport) {
  server_.drop_connection(Endpoint::Info);
  auto info = get_info(*sender_, server_.base_url());
  ASSERT_FALSE(info.has_value());
  ASSERT_TRUE(std::holds_alternative<TransportError>(info.error()));
  // A dropped connection is a TransportError of kind Other, not an ApiError.
  EXPECT_EQ(std::get<TransportError>(info.error()).kind, TransportErrorKind::Other);
}

TEST(ApiSignedMessages, ByteLayouts) {
  wire::Id16 account{};
  for (std::size_t i = 0; i < 16; ++i) account[i] = static_cast<std::uint8_t>(0x10 + i);
  wire::Bytes32 nonce{};
  nonce.fill(0xcc);
  auto token = token_signed_message(account, nonce);
  // Each layout is a 4-byte big-endian label length, the label, then fixed fields. For the token:
  // 4 + 27 + 16 account + 32 nonce = 79, with the account at 31 and the nonce at 47.
  ASSERT_EQ(token.size(), 79u);
  EXPECT_EQ(velnari_commun::hex_lower(std::span(token).first(4)), "0000001b");
  EXPECT_EQ(velnari_commun::as_text(std::span(token).subspan(4, 27)), "velnari-reraderavi/v1/token");
  EXPECT_TRUE(std::equal(account.begin(), account.end(), token.begin() + 31));
  EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), token.begin() + 47));

  ApiSession session{"https://h", account, velnari_commun::SecureBytes(32, 0xdd), 0};
  wire::Id16 transport{};
  transport.fill(0xee);
  auto ack = ack_signed_message(session, transport);
  // For ack: 4 + 25 + 16 account + 32 token + 16 transport = 93, with the account at 29, the token
  // at 45 and the transport at 77.
  ASSERT_EQ(ack.size(), 93u);
  EXPECT_EQ(velnari_commun::hex_lower(std::span(ack).first(4)), "00000019");
  EXPECT_EQ(velnari_commun::as_text(std::span(ack).subspan(4, 25)), "velnari-reraderavi/v1/ack");
  EXPECT_TRUE(std::equal(account.begin(), account.end(), ack.begin() + 29));
  EXPECT_TRUE(std::equal(session.token.begin(), session.token.end(), ack.begin() + 45));
  EXPECT_TRUE(std::equal(transport.begin(), transport.end(), ack.begin() + 77));

  auto nack = nack_signed_message(session, transport);
  // The nack label is one character longer (26), so every field moves by one: 94 bytes, with the
  // transport at 78.
  ASSERT_EQ(nack.size(), 94u);
  EXPECT_EQ(velnari_commun::hex_lower(std::span(nack).first(4)), "0000001a");
  EXPECT_EQ(velnari_commun::as_text(std::span(nack).subspan(4, 26)), "velnari-reraderavi/v1/nack");
  EXPECT_TRUE(std::equal(transport.begin(), transport.end(), nack.begin() + 78));

  rsa_core::Fingerprint recipient{};
  recipient.fill(0xaa);
  wire::Bytes32 digest{};
  digest.fill(0xbb);
  auto depot = deposit_signed_message(session, recipient, digest);
  // For deposit: 4 + 27 + 16 account + 32 recipient + 32 token + 32 digest = 143, at offsets 31,
  // 47, 79 and 111.
  ASSERT_EQ(depot.size(), 143u);
  EXPECT_EQ(velnari_commun::hex_lower(std::span(depot).first(4)), "0000001b");
  EXPECT_EQ(velnari_commun::as_text(std::span(depot).subspan(4, 27)), "velnari-reraderavi/v1/depot");
  EXPECT_TRUE(std::equal(account.begin(), account.end(), depot.begin() + 31));
  EXPECT_TRUE(std::equal(recipient.begin(), recipient.end(), depot.begin() + 47));
  EXPECT_TRUE(std::equal(session.token.begin(), session.token.end(), depot.begin() + 79));
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), depot.begin() + 111));
}

TEST(ApiSignedMessages, EffectiveWait) {
  // Waits are clamped to 1..25: 0 rises to 1, and anything above 25 falls to 25, UINT32_MAX
  // included.
  EXPECT_EQ(effective_wait(0), 1u);
  EXPECT_EQ(effective_wait(1), 1u);
  EXPECT_EQ(effective_wait(24), 24u);
  EXPECT_EQ(effective_wait(25), 25u);
  EXPECT_EQ(effective_wait(26), 25u);
  EXPECT_EQ(effective_wait(UINT32_MAX), 25u);
}

}  // namespace
}  // namespace reraderavi_protocole::client
