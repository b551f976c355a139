/*
 * Exercises HttpsTransport against a loopback HTTPS server that holds accounts for Bob and Alice.
 * The tests cover bearer authentication and its shared token cache, listing, digest-checked
 * downloads, acknowledgement, deposit, batched delivery-state queries, long polling and network
 * failures. The fixture starts the server, registers both accounts, builds a client pinned to the
 * server's TLS identity, and waits until the server answers. transport() then makes a fresh
 * HttpsTransport for Bob, sharing that client and token cache. Tests script refusals, raw answers
 * and dropped connections on the server, and read its per-endpoint counters and request log to
 * check which requests were actually sent.
 */
#include "reraderavi/session/https_transport.hpp"

#include "session_test_fixture.hpp"
#include "velnari_commun/sha256.hpp"
#include "velnari_test_support/loopback_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace reraderavi {
namespace {

namespace client = reraderavi_protocole::client;
namespace wire = reraderavi_protocole::wire;
using session_test::kKeyPassword;
using velnari_test_support::Endpoint;
using velnari_test_support::FixtureKey;
using velnari_test_support::LoopbackOptions;
using velnari_test_support::LoopbackServer;
using velnari_test_support::Refusal;
using TK = MessageTransportError::Kind;

// Bob's key is unlocked once, from a temporary data directory, and the unlocked key is shared by
// every transport in every test of this file.
const std::shared_ptr<const UnlockedKey>& bob_key() {
  static const std::shared_ptr<const UnlockedKey> key = [] {
    velnari_test_support::TempDir data;
    session_test::install_key(data.path(), FixtureKey::Bob);
    return std::make_shared<const UnlockedKey>(UnlockedKey::unlock(data.path(), kKeyPassword).value());
  }();
  return key;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Turns a result into its error, or nullopt on success, so that one EXPECT_EQ can compare an
// outcome with the expected error; a success never equals an error.
template <class T>
std::optional<MessageTransportError> failure(const TransportResult<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// Makes n distinct lowercase hexadecimal ids, zero-padded to 32 characters. For example, i = 10
// gives 31 zeros followed by "a". The 33-byte buffer leaves room for the terminator.
std::vector<std::string> hex_ids(std::size_t n) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < n; ++i) {
    char text[33];
    std::snprintf(text, sizeof text, "%032zx", i);
    ids.push_back(text);
  }
  return ids;
}

class HttpsTransportTest : public ::testing::Test {
 protected:
  // The options are empty by default; a subclass passes server limits here. account_ is Bob's id
  // and is used both to register him and as the transport's account. Waiting for the server keeps
  // the first request of a test from racing its start-up.
  explicit HttpsTransportTest(LoopbackOptions options = {}) : server_(options) {
    account_ = *wire::id_from_uuid_text(session_test::user_id_of(FixtureKey::Bob));
    bob_box_ = server_.add_account(account_, velnari_test_support::fixture_key_pem(FixtureKey::Bob));
    alice_box_ = server_.add_account(*wire::id_from_uuid_text(session_test::user_id_of(FixtureKey::Alice)),
                                     velnari_test_support::fixture_key_pem(FixtureKey::Alice));
    client_ = client::build_https_transport(std::vector<std::string>{server_.pin()}).value();
    session_test::wait_until_serving(server_);
  }

  // status_batch is passed to HttpsTransport as the delivery-state batch size it is given, 100 by
  // default.
  std::unique_ptr<HttpsTransport> transport(std::uint32_t status_batch = 100) {
    return std::make_unique<HttpsTransport>(server_.base_url(), client_, bob_key(), cache_, account_, status_batch);
  }

  // Each request to the token endpoint opens a new bearer session, so this count is the number of
  // authentications.
  std::size_t authentications() const { return server_.count(Endpoint::Token); }

  LoopbackServer server_;
  wire::Id16 account_{};
  velnari_test_support::Fingerprint bob_box_{};
  velnari_test_support::Fingerprint alice_box_{};
  std::shared_ptr<client::HttpRequestSender> client_;
  // Transports built while cache_ is unchanged reuse one bearer session. Replacing cache_ makes
  // transports built afterwards authenticate again.
  std::shared_ptr<TokenCache> cache_ = std::make_shared<TokenCache>();
};

TEST_F(HttpsTransportTest, OneBearerSessionIsSharedAndRenewedOnlyWhenRefused) {
  auto first = transport();
  ASSERT_TRUE(first->list_waiting_messages().has_value());
  EXPECT_EQ(authentications(), 1u);
  // Another transport of the same server uses the cached session.
  ASSERT_TRUE(transport()->list_waiting_messages().has_value());
  EXPECT_EQ(authentications(), 1u);

  // After expiry, the next listing is refused, the transport authenticates once more, and it
  // repeats the call. The List count is then 4: two successful listings, the refused one, and its
  // repetition.
  server_.expire_tokens();
  ASSERT_TRUE(first->list_waiting_messages().has_value());
  EXPECT_EQ(authentications(), 2u);
  EXPECT_EQ(server_.count(Endpoint::List), 4u);  // the refused call and its one repetition

  // A token the server no longer knows also leads to exactly one new authentication.
  server_.forget_tokens();
  ASSERT_TRUE(first->list_waiting_messages().has_value());
  EXPECT_EQ(authentications(), 3u);
}

TEST_F(HttpsTransportTest, ASecondTokenRefusalIsFinal) {
  ASSERT_TRUE(transport()->list_waiting_messages().has_value());
  // Two 401 refusals of the listing. The first leads to one renewal; the repeated call is refused
  // again, and that ends the attempt as AccessDenied with no third try.
  server_.refuse(Endpoint::List, Refusal{401, "token_expired"}, 2);
  auto listed = transport()->list_waiting_messages();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), MessageTransportError::of(TK::AccessDenied));
  EXPECT_EQ(authentications(), 2u);
  // Three listings in all: the first successful one, the refused call, and its single repetition.
  EXPECT_EQ(server_.count(Endpoint::List), 3u);
}

TEST_F(HttpsTransportTest, OtherRefusalsAreNotRepeated) {
  // A 403 leads neither to a new token nor to a repeated call.
  server_.refuse(Endpoint::List, Refusal{403, "forbidden"});
  auto listed = transport()->list_waiting_messages();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), MessageTransportError::of(TK::AccessDenied));
  EXPECT_EQ(authentications(), 1u);
  EXPECT_EQ(server_.count(Endpoint::List), 1u);

  server_.refuse(Endpoint::Challenge, Refusal{401, "auth_failed"});
  // A new cache, so that the next transport has to authenticate and meets the refused challenge
  // instead of using the cached session.
  cache_ = std::make_shared<TokenCache>();
  auto refused = transport()->list_waiting_messages();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), MessageTransportError::of(TK::AccessDenied));
}

TEST_F(HttpsTransportTest, ListingKeepsIdentifiersAndAnnouncedDigests) {
  const std::string id = server_.put_message(bob_box_, bytes_of("un"));
  auto listed = transport()->list_waiting_messages();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  const auto& remote = std::get<WaitingRemote>((*listed)[0]);
  EXPECT_EQ(remote.transport_id, id);
  EXPECT_EQ(remote.sha256, velnari_commun::sha256(bytes_of("un")));
  bool asked_500 = false;
  // Only the last listing request decides, because asked_500 is reassigned for each listing found
  // in the log.
  for (const auto& request : server_.requests())
    if (request.target.starts_with("/v1/messages?")) asked_500 = request.target == "/v1/messages?limit=500";
  EXPECT_TRUE(asked_500);
}

// The server answers with 501 entries and "more": true, and the listing keeps the first 500. The
// sha256 field of each entry is not a valid digest, and this yields entries with no digest instead
// of a failed listing.
TEST_F(HttpsTransportTest, AListingOfMoreThanTheLimitKeepsItsFirst500) {
  const auto ids = hex_ids(501);
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < ids.size(); ++i)
    messages.push_back(
        {{"transport_id", ids[i]}, {"size", 1}, {"sha256", "pas un condensat"}, {"deposited_at", 1700000000}});
  server_.raw_answer(Endpoint::List, 200, nlohmann::ordered_json{{"messages", messages}, {"more", true}}.dump(),
                     {{"content-type", "application/json"}});
  auto listed = transport()->list_waiting_messages();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 500u);
  // ids[499] is the 500th entry, the last one kept.
  EXPECT_EQ(std::get<WaitingRemote>(listed->back()), (WaitingRemote{ids[499], std::nullopt}));
}

TEST_F(HttpsTransportTest, DownloadsAreCheckedAgainstEveryAnnouncedDigest) {
  const std::string id = server_.put_message(bob_box_, bytes_of("contenu"));
  const auto right = velnari_commun::sha256(bytes_of("contenu"));
  auto wrong = right;
  // Flipping one bit of the first byte gives a digest that differs from the real one.
  wrong[0] ^= 1;
  auto t = transport();

  auto fetched = t->fetch_message(WaitingRemote{id, right});
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(*fetched, bytes_of("contenu"));

  // For one response, the digest header does not match the body. That alone fails the download,
  // even when the listing announced no digest.
  server_.wrong_digest(1);  // the header lies
  EXPECT_EQ(failure(t->fetch_message(WaitingRemote{id, std::nullopt})), MessageTransportError::of(TK::Sha256Mismatch));
  // The header is right but the listing announced another digest.
  EXPECT_EQ(failure(t->fetch_message(WaitingRemote{id, wrong})), MessageTransportError::of(TK::Sha256Mismatch));

  // No header: the listing's digest alone decides; with none either, accepted.
  server_.raw_answer(Endpoint::Download, 200, "contenu", {{"content-type", "application/octet-stream"}}, 2);
  EXPECT_EQ(failure(t->fetch_message(WaitingRemote{id, wrong})), MessageTransportError::of(TK::Sha256Mismatch));
  // With no header and no announced digest, the body is accepted unchecked.
  EXPECT_EQ(t->fetch_message(WaitingRemote{id, std::nullopt}).value(), bytes_of("contenu"));
}

// A great many header lines on a small file: that download fails and the next
// one is tried again; the file is not taken for one too large.
TEST_F(HttpsTransportTest, AnOversizedHeaderBlockFailsThatDownloadOnly) {
  const std::string id = server_.put_message(bob_box_, std::vector<std::uint8_t>(1000, 0x41));
  velnari_test_support::HeaderPairs lines;
  // About 100000 header lines on a 1000-byte body, far more header data than the client accepts.
  for (int i = 0; i < 100000; ++i) lines.emplace_back("x-ligne-" + std::to_string(i), "v");
  server_.extra_headers(Endpoint::Download, std::move(lines));
  auto t = transport();
  auto flooded = t->fetch_message(WaitingRemote{id, std::nullopt});
  // The failure names the header block, not the message size.
  EXPECT_EQ(failure(flooded), MessageTransportError::non_conforming_response("en-têtes trop longs"));
  // The second download returns the full body, so the flooded exchange left the client and the
  // transport usable.
  EXPECT_EQ(t->fetch_message(WaitingRemote{id, std::nullopt}).value(), std::vector<std::uint8_t>(1000, 0x41));
}

TEST_F(HttpsTransportTest, MalformedTransportIdsMakeNoRequest) {
  auto t = transport();
  const auto before = server_.requests().size();
  // Uppercase hexadecimal, a too-short id and an empty id are all rejected before any request,
  // with the same "transport_id" error for fetching and for acknowledging.
  for (std::string bad : {"ABCDEF00112233445566778899aabbcc", "abc", ""}) {
    EXPECT_EQ(failure(t->fetch_message(WaitingRemote{bad, std::nullopt})),
              MessageTransportError::non_conforming_response("transport_id"));
    EXPECT_EQ(failure(t->acknowledge_message(WaitingRemote{bad, std::nullopt}, false)),
              MessageTransportError::non_conforming_response("transport_id"));
  }
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(HttpsTransportTest, AcknowledgeAndRefuse) {
  const std::string kept = server_.put_message(bob_box_, bytes_of("a"));
  const std::string refused = server_.put_message(bob_box_, bytes_of("b"));
  auto t = transport();
  // false acknowledges the message; true refuses it, which the server records as a nack and leaves
  // it unacknowledged.
  ASSERT_TRUE(t->acknowledge_message(WaitingRemote{kept, std::nullopt}, false).has_value());
  ASSERT_TRUE(t->acknowledge_message(WaitingRemote{refused, std::nullopt}, true).has_value());
  EXPECT_TRUE(server_.message(kept)->acknowledged);
  EXPECT_FALSE(server_.message(refused)->acknowledged);
  EXPECT_EQ(server_.message(refused)->nack_count, 1u);
  // A well-formed id that the server does not hold comes back as FileNotFound from the server.
  EXPECT_EQ(failure(t->acknowledge_message(WaitingRemote{std::string(32, '0'), std::nullopt}, false)),
            MessageTransportError::of(TK::FileNotFound));
}

TEST_F(HttpsTransportTest, DepositAndItsAlreadySeenRefusal) {
  rsa_core::Fingerprint alice{};
  // The server's fingerprint type is copied into the rsa_core one that submit_message takes.
  std::copy(alice_box_.begin(), alice_box_.end(), alice.begin());
  auto t = transport();
  // A deposit yields an optional transport id inside the result; on success it names the stored
  // message.
  auto deposited = t->submit_message(bytes_of("scellé"), alice);
  ASSERT_TRUE(deposited.has_value());
  ASSERT_TRUE(deposited->has_value());
  EXPECT_EQ(server_.message(**deposited)->bytes, bytes_of("scellé"));

  // A 409 already-seen refusal that carries an id is treated as success with that id.
  server_.refuse(Endpoint::Deposit, Refusal{409, "refused_already_seen", "déjà reçu", std::string(32, 'a')});
  EXPECT_EQ(t->submit_message(bytes_of("x"), alice).value(), std::optional<std::string>(std::string(32, 'a')));

  // The same refusal without an id is an error built from its code word and message.
  server_.refuse(Endpoint::Deposit, Refusal{409, "refused_already_seen", "déjà reçu"});
  auto refused = t->submit_message(bytes_of("x"), alice);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(fmt_transport_error(refused.error()), "réponse du serveur non conforme : refused_already_seen (déjà reçu)");

  rsa_core::Fingerprint nobody{};
  // A recipient with no account on the server gives RecipientUnknown.
  EXPECT_EQ(failure(t->submit_message(bytes_of("x"), nobody)), MessageTransportError::of(TK::RecipientUnknown));
}

// Reads the request log and returns the number of ids in each delivery-state request body, in the
// order they were sent.
std::vector<std::size_t> status_batch_sizes(const LoopbackServer& server) {
  std::vector<std::size_t> sizes;
  for (const auto& request : server.requests())
    if (request.target == "/v1/messages/status")
      sizes.push_back(nlohmann::json::parse(request.body)["transport_ids"].size());
  return sizes;
}

TEST_F(HttpsTransportTest, DeliveryStatesAreAskedInBatches) {
  auto ids = hex_ids(250);
  // 251 ids, one of them malformed. The malformed id is dropped before batching, so 250 valid ids
  // are sent as batches of 100, 100 and 50.
  ids.insert(ids.begin() + 3, "not-an-identifier");
  ASSERT_TRUE(transport(100)->query_delivery_states(ids).has_value());
  EXPECT_EQ(status_batch_sizes(server_), (std::vector<std::size_t>{100, 100, 50}));

  // When no id is valid, the query succeeds with an empty list and sends no request, so the batch
  // count stays at 3.
  auto none = transport(100)->query_delivery_states(std::vector<std::string>{"zz"});
  ASSERT_TRUE(none.has_value());
  ASSERT_TRUE(none->has_value());
  EXPECT_TRUE((*none)->empty());
  EXPECT_EQ(status_batch_sizes(server_).size(), 3u);
}

TEST_F(HttpsTransportTest, ABatchOfZeroCountsAsOne) {
  // A batch size of 0 is used as 1, so 250 ids take 250 requests.
  ASSERT_TRUE(transport(0)->query_delivery_states(hex_ids(250)).has_value());
  EXPECT_EQ(status_batch_sizes(server_), std::vector<std::size_t>(250, 1));
}

// A server that takes any number of identifiers per delivery-state request.
class UnboundedBatchTest : public HttpsTransportTest {
 protected:
  // The server accepts batches of any size, so the only limit left to check is the client's own.
  UnboundedBatchTest() : HttpsTransportTest(LoopbackOptions{.status_batch_max = UINT32_MAX}) {}
};

// However many identifiers the server says it takes, a batch stays one whose
// answer the client can read.
TEST_F(UnboundedBatchTest, ABatchIsAtMostTheClientsLargest) {
  // Pairs of announced and used batch sizes: 0 becomes 1, and anything above kMaxStatusBatch is
  // capped at it.
  const std::pair<std::uint32_t, std::uint32_t> announced_used[] = {
      {0, 1},
      {1, 1},
      {HttpsTransport::kMaxStatusBatch, HttpsTransport::kMaxStatusBatch},
      {HttpsTransport::kMaxStatusBatch + 1, HttpsTransport::kMaxStatusBatch},
      {UINT32_MAX, HttpsTransport::kMaxStatusBatch}};
  for (auto [announced, used] : announced_used) EXPECT_EQ(transport(announced)->status_batch(), used) << announced;
  ASSERT_TRUE(transport(UINT32_MAX)->query_delivery_states(hex_ids(2500)).has_value());
  // 2500 ids with an uncapped announcement are sent as batches of 1000, 1000 and 500, as set by
  // the client's cap.
  EXPECT_EQ(status_batch_sizes(server_), (std::vector<std::size_t>{1000, 1000, 500}));
}

TEST_F(HttpsTransportTest, ReportedStatesAndAFailedBatch) {
  rsa_core::Fingerprint alice{};
  std::copy(alice_box_.begin(), alice_box_.end(), alice.begin());
  // With batches of 2, the four ids take two requests. Ids whose state was not set are expected
  // with 0, and the others with the numbers listed.
  auto t = transport(2);
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(**t->submit_message(bytes_of(std::to_string(i)), alice));
  server_.set_state(ids[1], "received");
  server_.set_state(ids[2], "undeliverable");
  server_.set_state(ids[3], "quarantined");
  auto states = t->query_delivery_states(ids);
  ASSERT_TRUE(states.has_value());
  EXPECT_EQ(**states, (std::vector<ReportedDelivery>{{ids[0], 0}, {ids[1], 1}, {ids[2], 2}, {ids[3], 3}}));

  // The second batch fails: the answers of the first are dropped.
  server_.refuse(Endpoint::Status, Refusal{400, "bad_request"}, 1);
  // Clearing the script discards the refusal just set, so only the two answers scripted next
  // apply: an empty first batch, then a 429 on the second.
  server_.clear_script();
  server_.raw_answer(Endpoint::Status, 200, R"({"statuses":[]})", {{"content-type", "application/json"}}, 1);
  server_.refuse(Endpoint::Status, Refusal{429, "rate_limited"}, 1);
  auto failed = t->query_delivery_states(ids);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), MessageTransportError::of(TK::TooManyRequests));
}

TEST_F(HttpsTransportTest, LongPoll) {
  auto t = transport();
  server_.put_message(bob_box_, bytes_of("a"));
  // A waiting message makes the long poll return true, and the request carries the timeout in
  // seconds.
  EXPECT_EQ(t->long_poll_messages(25).value(), true);
  bool asked = false;
  for (const auto& request : server_.requests()) asked = asked || request.target == "/v1/messages/wait?timeout=25";
  EXPECT_TRUE(asked);
}

TEST_F(HttpsTransportTest, NetworkFailures) {
  // A fresh client, so that the dropped exchange is the first of its connection.
  server_.drop_connection(Endpoint::Challenge);
  // The drop is set up before the client is rebuilt, so the challenge exchange is the one that
  // fails and yields Unreachable.
  client_ = client::build_https_transport(std::vector<std::string>{server_.pin()}).value();
  auto dropped = transport()->list_waiting_messages();
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error(), MessageTransportError::of(TK::Unreachable));

  // This client is pinned to a TLS identity the server does not present. Its own token cache keeps
  // it from reusing the fixture's session, so the mismatch surfaces as TlsIdentityChanged.
  auto other = client::build_https_transport(
                   std::vector<std::string>{LoopbackServer::pin_of(velnari_test_support::TlsIdentity::Secondary)})
                   .value();
  HttpsTransport pinned(server_.base_url(), other, bob_key(), std::make_shared<TokenCache>(), account_, 100);
  auto refused = pinned.list_waiting_messages();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), MessageTransportError::of(TK::TlsIdentityChanged));
}

}  // namespace
}  // namespace reraderavi
