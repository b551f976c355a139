/*
 * Tests the message layer end to end: the byte layout of the signed transcript, the JSON form of
 * an exchanged message, and users who exchange sealed files through their own data folders. The
 * MessageExchange fixture gives Alice and Bob a Party each. Its helpers start threads, build and
 * seal messages, open sealed files with a user's private key, forge and re-sign messages, and run
 * receive_messages on a copy delivered into the receiver's store. The tests then check what a
 * receiver stores, holds for confirmation or refuses, and the error kind and French text of each
 * refusal. Stand-alone tests cover signature decoding failures and look-up by fingerprint.
 */
#include "reraderavi/store/conversations/message.hpp"

#include "aes_core/stream.hpp"
#include "conversation_fixture.hpp"
#include "rsa_core/sign.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace reraderavi {
namespace {

using test::FixtureKey;
using test::kServerId;
using test::Party;
namespace fs = std::filesystem;
namespace ts = velnari_test_support;
using Kind = MessageError::Kind;

// Renders an error as its user-facing French text, so that tests can compare the exact wording.
std::string text_of(const MessageError& e) { return format_message_error(e); }
// Copies the string's bytes as they are, multi-byte UTF-8 sequences included, into the vector form
// used by the transcript and document comparisons.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// ---- Transcript and JSON form ----

TEST(MessageTranscript, LaysOutEveryFieldWithItsLength) {
  // Arguments are the message id, sender key bytes, recipient key bytes, content, timestamp and
  // optional certificate. No names are passed, which is why the transcript cannot cover them.
  const auto t = message_transcript("id", bytes("SK"), bytes("RKY"), "é", -2, bytes("C"));
  // Each field is a 4-byte big-endian length followed by its bytes, except the timestamp, which is
  // 8 bytes big-endian two's complement with no length. "id" gives 0,0,0,2,'i','d'. "é" is two
  // UTF-8 bytes, so length 2 then 0xC3,0xA9. -2 gives seven 0xFF then 0xFE. The certificate "C"
  // closes with length 1 and 'C'.
  const std::vector<std::uint8_t> expected = {0,    0,    0,    2,    'i',  'd',  0,    0, 0, 2, 'S',  'K',  0,
                                              0,    0,    3,    'R',  'K',  'Y',  0,    0, 0, 2, 0xC3, 0xA9, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 1,    'C'};
  EXPECT_EQ(t, expected);
  // With every variable field empty and no certificate, 28 bytes remain: four zero lengths (16
  // bytes), then the timestamp's bytes 1 to 8 in order, which shows it is big-endian, then a zero
  // length where the certificate goes.
  const auto none = message_transcript("", {}, {}, "", 0x0102030405060708, std::nullopt);
  const std::vector<std::uint8_t> empty = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
  EXPECT_EQ(none, empty);
  // An empty certificate and no certificate sign the same bytes.
  EXPECT_EQ(message_transcript("a", {}, {}, "b", 1, std::vector<std::uint8_t>{}),
            message_transcript("a", {}, {}, "b", 1, std::nullopt));
}

// Each call changes exactly one field from base and must change the bytes, so a signature over the
// transcript binds every one of these fields.
TEST(MessageTranscript, EveryFieldButTheNamesIsCovered) {
  const auto base = message_transcript("m", bytes("s"), bytes("r"), "c", 5, bytes("x"));
  EXPECT_NE(message_transcript("n", bytes("s"), bytes("r"), "c", 5, bytes("x")), base);
  EXPECT_NE(message_transcript("m", bytes("t"), bytes("r"), "c", 5, bytes("x")), base);
  EXPECT_NE(message_transcript("m", bytes("s"), bytes("q"), "c", 5, bytes("x")), base);
  EXPECT_NE(message_transcript("m", bytes("s"), bytes("r"), "d", 5, bytes("x")), base);
  EXPECT_NE(message_transcript("m", bytes("s"), bytes("r"), "c", 6, bytes("x")), base);
  // No certificate differs from "x" because the length prefix drops to zero and the byte
  // disappears; compare the empty-certificate case above, which matches nullopt.
  EXPECT_NE(message_transcript("m", bytes("s"), bytes("r"), "c", 5, std::nullopt), base);
  // Moving a byte from one field to the next changes the lengths, so the bytes differ.
  EXPECT_NE(message_transcript("mc", bytes("s"), bytes("r"), "", 5, bytes("x")),
            message_transcript("m", bytes("s"), bytes("r"), "c", 5, bytes("x")));
}

TEST(ExchangedMessageJson, PrettyTextInDeclarationOrder) {
  // Aggregate order is id, first name, last name, the two base64 keys, content, timestamp,
  // certificate, signature; the JSON below keeps that order.
  ExchangedMessage m{"0a", "Zoé", "Ünal", "U0s=", "Uks=", "ligne 1\nligne 2", -7, std::nullopt, "c2ln"};
  // The writer indents by two spaces, keeps accented letters as they are, escapes the newline, and
  // writes an absent certificate as an explicit null rather than leaving the key out.
  EXPECT_EQ(write_exchanged_message(m).value().view(),
            "{\n  \"message_id\": \"0a\",\n  \"sender_firstname\": \"Zoé\",\n  \"sender_lastname\": \"Ünal\",\n"
            "  \"sender_public_key\": \"U0s=\",\n  \"recipient_public_key\": \"Uks=\",\n"
            "  \"content\": \"ligne 1\\nligne 2\",\n  \"timestamp\": -7,\n  \"sender_org_certificate\": null,\n"
            "  \"signature\": \"c2ln\"\n}");
  // Pins at compile time that the writer returns SecretText or a JSON error, so any change to the
  // return type breaks the build here.
  static_assert(std::is_same_v<decltype(write_exchanged_message(m)),
                               std::expected<velnari_commun::SecretText, velnari_commun::json::JsonError>>);
  m.sender_org_certificate = "Q0VSVA==";
  // A present certificate must come through a write-then-read round trip unchanged.
  EXPECT_EQ(read_exchanged_message(write_exchanged_message(m).value().view()).value(), m);
  // A lone 0xC3 is an unfinished UTF-8 sequence, so the writer fails instead of producing text.
  EXPECT_FALSE(write_exchanged_message(ExchangedMessage{"x", "", "", "", "", "\xc3", 0, std::nullopt, ""}).has_value());
}

TEST(ExchangedMessageJson, ReadingRules) {
  // Shared prefix with every field up to the timestamp, left open so that each case appends its
  // own certificate, signature and closing text.
  const std::string head = R"({"message_id":"m","sender_firstname":"a","sender_lastname":"b","sender_public_key":"c",)"
                           R"("recipient_public_key":"d","content":"e","timestamp":1,)";
  // An unknown key with nested content is ignored, and an absent certificate reads the same as an
  // explicit null.
  auto absent = read_exchanged_message(head + R"("signature":"s","autre":[1,{"x":2}]})");
  auto null = read_exchanged_message(head + R"("sender_org_certificate":null,"signature":"s"})");
  ASSERT_TRUE(absent.has_value());
  ASSERT_TRUE(null.has_value());
  EXPECT_EQ(*absent, *null);
  EXPECT_FALSE(absent->sender_org_certificate.has_value());
  // The positional array form, fields in declaration order with null for no certificate, is
  // accepted too.
  EXPECT_TRUE(read_exchanged_message(R"(["m","a","b","c","d","e",1,null,"s"])").has_value());
  // Each must fail: a duplicate key, a certificate that is a number, a null signature, text after
  // the object, a timestamp written as a float, an array one element short, and a timestamp one
  // below the smallest 64-bit signed value.
  for (const std::string& bad : {
           head + R"("signature":"s","signature":"t"})",
           head + R"("sender_org_certificate":5,"signature":"s"})",
           head + R"("signature":null})",
           head + R"("signature":"s"} {})",
           std::string(R"({"message_id":"m","timestamp":1.0})"),
           std::string(R"(["m","a","b","c","d","e",1,"s"])"),
           std::string(R"({"message_id":"m","sender_firstname":"a","sender_lastname":"b","sender_public_key":"c",)"
                       R"("recipient_public_key":"d","content":"e","timestamp":-9223372036854775809,"signature":"s"})"),
       })
    EXPECT_FALSE(read_exchanged_message(bad).has_value()) << bad;
}

// ---- Two users through their stores ----

class MessageExchange : public ::testing::Test {
 protected:
  // Alice writes to Bob; both know each other unless a test says otherwise.
  Party alice_{FixtureKey::Alice};
  Party bob_{FixtureKey::Bob};

  // Fixed output path under Alice's sent folder, for tests that check afterwards whether a file
  // with that name exists.
  fs::path out(std::string_view name) const { return alice_.data() / "sent" / name; }

  // Starts a conversation from `from` with the contact whose directory file name `to` gives and
  // returns the thread id; value() throws, failing the test, if the start is refused.
  std::string thread_with(const Party& from, FixtureKey to) const {
    return start_conversation(from.data(), kServerId, from.key(), test::member_file_name(to)).value();
  }

  // Builds a message from `from` and returns the sealed file.
  fs::path send(const Party& from, std::string_view thread_id, std::string_view content) {
    // The counter is shared with seal_text, so every file made within one test gets a distinct
    // name.
    fs::path path = from.data() / "sent" / (std::to_string(++sent_) + ".enc");
    auto built = build_outgoing_message(from.data(), kServerId, from.key(), thread_id, content, path);
    // The error text is formatted only on failure, since built.error() can be read only then.
    EXPECT_TRUE(built.has_value()) << (built ? "" : text_of(built.error()));
    return path;
  }

  // Opens the sealed file with the reader's private key and parses the plaintext. It works for the
  // sender too, because a send is sealed to the user as well as the contact.
  static ExchangedMessage read_as(const Party& who, const fs::path& sealed) {
    auto plain = open_sealed_file(who.data(), kServerId, sealed, who.key().private_key()).value();
    return read_exchanged_message(velnari_commun::as_text(plain)).value();
  }

  // Writes a hand-made message sealed to the given keys.
  fs::path seal(const ExchangedMessage& m, std::vector<rsa_core::RsaPublicKey> to) {
    return seal_text(write_exchanged_message(m).value().view(), std::move(to));
  }
  // Writes the text in plain, seals it to exactly the given keys and deletes the plain file. This
  // lets forged or non-JSON content reach a receiver without going through the builder's checks.
  fs::path seal_text(std::string_view text, std::vector<rsa_core::RsaPublicKey> to) {
    const fs::path plain = alice_.data() / "plain.json";
    ts::write_file(plain, text);
    fs::path sealed = alice_.data() / ("made-" + std::to_string(++sent_) + ".enc");
    EXPECT_TRUE(rsa_enveloppe::seal_for_recipients(plain, sealed, to).has_value());
    fs::remove(plain);
    return sealed;
  }

  // Signs the message again with `signer` over its own fields.
  static void resign(ExchangedMessage& m, FixtureKey signer) {
    // Decodes keys and certificate back to bytes so that the transcript matches the one a receiver
    // rebuilds; a field that is not base64 makes value() throw.
    auto sender = velnari_commun::base64_decode(m.sender_public_key).value();
    auto recipient = velnari_commun::base64_decode(m.recipient_public_key).value();
    std::optional<std::vector<std::uint8_t>> cert;
    if (m.sender_org_certificate) cert = velnari_commun::base64_decode(*m.sender_org_certificate).value();
    // The transcript takes an optional span, so the owned bytes stay in cert and are only viewed
    // here.
    std::optional<std::span<const std::uint8_t>> cert_span;
    if (cert) cert_span = std::span<const std::uint8_t>(*cert);
    auto t = message_transcript(m.message_id, sender, recipient, m.content, m.timestamp, cert_span);
    // Signs the freshly built transcript with PSS over SHA-256, so edits made to m before this
    // call verify against signer's key.
    m.signature = velnari_commun::base64_encode(rsa_core::sign_pss_sha256(test::fixture_private_key(signer), t));
  }

  // Delivers the sealed file into the user's store first, then runs one reception on the delivered
  // copy.
  static MessageResult<ReceiveOutcome> receive(const Party& who, const fs::path& sealed) {
    return receive_messages(who.data(), kServerId, who.key(), who.deliver(sealed));
  }
  // On an unexpected success it returns an Io error, so the caller's kind check fails as well
  // instead of reading an error that is not there.
  static MessageError refusal(const Party& who, const fs::path& sealed) {
    auto r = receive(who, sealed);
    EXPECT_FALSE(r.has_value());
    return r ? MessageError::of(Kind::Io) : r.error();
  }

  // Incremented by send and seal_text.
  int sent_ = 0;
};

TEST_F(MessageExchange, TwoUsersWriteToEachOther) {
  alice_.know(FixtureKey::Bob);
  bob_.know(FixtureKey::Alice);
  const auto a_thread = thread_with(alice_, FixtureKey::Bob);
  const fs::path first = out("1.enc");
  // Leading and trailing spaces are kept; the content checks below expect them unchanged.
  auto built = build_outgoing_message(alice_.data(), kServerId, alice_.key(), a_thread, "  Bonjour Bob ", first);
  ASSERT_TRUE(built.has_value()) << text_of(built.error());
  EXPECT_EQ(built->recipient_fingerprint, ts::fixture_fingerprint(FixtureKey::Bob));

  // Sealed to the user first, then to the contact.
  auto kind = aes_core::inspect_sealed_file(first).value();
  // Two recipient entries, the sender's own key first; this is what lets read_as open Alice's own
  // sent files.
  ASSERT_EQ(kind.entries.size(), 2u);
  EXPECT_TRUE(std::ranges::equal(kind.entries[0].id, alice_.key().fingerprint()));
  EXPECT_TRUE(std::ranges::equal(kind.entries[1].id, ts::fixture_fingerprint(FixtureKey::Bob)));
  const auto sent = read_as(alice_, first);
  EXPECT_EQ(read_as(bob_, first), sent);
  EXPECT_EQ(sent.message_id, built->message_id);
  EXPECT_EQ(sent.content, "  Bonjour Bob ");
  EXPECT_EQ(sent.sender_firstname, "Alice");
  EXPECT_EQ(sent.sender_lastname, "Lefèvre");
  // The first message of a thread carries Alice's organisation document, which decodes back to her
  // member document byte for byte.
  EXPECT_EQ(velnari_commun::base64_decode(*sent.sender_org_certificate).value(),
            bytes(test::member_document(FixtureKey::Alice)));

  // The sender's own store records the message as from_me with the sent timestamp, and the thread
  // metadata marks it known and read.
  auto a_messages = open_thread_messages(alice_.data(), kServerId, alice_.key(), a_thread).value();
  ASSERT_EQ(a_messages.size(), 1u);
  EXPECT_EQ(a_messages[0], (StoredMessage{sent.message_id, true, "  Bonjour Bob ", sent.timestamp}));
  auto a_meta = load_metadata(alice_.data(), kServerId, alice_.key()).value();
  EXPECT_EQ(a_meta.threads[0].last_message_at, sent.timestamp);
  EXPECT_TRUE(a_meta.threads[0].known_message_ids.contains(sent.message_id));
  EXPECT_FALSE(a_meta.threads[0].unread);

  // Bob receives: a thread for Alice appears, unread.
  auto got = receive(bob_, first);
  ASSERT_TRUE(got.has_value()) << text_of(got.error());
  // std::get throws if the outcome is not StoredOutcome, so reaching the thread id already shows
  // the message was stored.
  const std::string b_thread = std::get<StoredOutcome>(*got).thread_id;
  auto b_threads = list_threads(bob_.data(), kServerId, bob_.key()).value();
  ASSERT_EQ(b_threads.size(), 1u);
  EXPECT_EQ(b_threads[0].id, b_thread);
  EXPECT_EQ(b_threads[0].contact_firstname, "Alice");
  EXPECT_EQ(b_threads[0].contact_lastname, "Lefèvre");
  EXPECT_TRUE(b_threads[0].unread);
  EXPECT_EQ(open_thread_messages(bob_.data(), kServerId, bob_.key(), b_thread).value()[0].content, "  Bonjour Bob ");

  // Bob answers in a thread holding only received messages: his certificate rides on it.
  const fs::path answer = send(bob_, b_thread, "Salut Alice");
  EXPECT_EQ(velnari_commun::base64_decode(*read_as(bob_, answer).sender_org_certificate).value(),
            bytes(test::member_document(FixtureKey::Bob)));
  auto back = receive(alice_, answer);
  ASSERT_TRUE(back.has_value()) << text_of(back.error());
  // The answer goes into the thread Alice started rather than a new one, so threads are matched to
  // the contact.
  EXPECT_EQ(std::get<StoredOutcome>(*back).thread_id, a_thread);
  auto conversation = open_thread_messages(alice_.data(), kServerId, alice_.key(), a_thread).value();
  ASSERT_EQ(conversation.size(), 2u);
  EXPECT_EQ(conversation[1].content, "Salut Alice");
  EXPECT_FALSE(conversation[1].from_me);

  // Alice's second message carries no certificate, even though the first was never acknowledged.
  const fs::path second = send(alice_, a_thread, "Et encore");
  EXPECT_FALSE(read_as(alice_, second).sender_org_certificate.has_value());
  ASSERT_TRUE(receive(bob_, second).has_value());

  // The same file again, and a copy, are already known.
  EXPECT_TRUE(std::holds_alternative<AlreadyKnownOutcome>(receive(bob_, first).value()));
  EXPECT_TRUE(std::holds_alternative<AlreadyKnownOutcome>(receive(bob_, second).value()));
  // Still three messages after the replays, and nothing is left in staging, so no decrypted copy
  // stays behind.
  EXPECT_EQ(open_thread_messages(bob_.data(), kServerId, bob_.key(), b_thread).value().size(), 3u);
  EXPECT_TRUE(ts::list_names(staging_dir(bob_.data(), kServerId).value()).empty());
}

TEST_F(MessageExchange, SenderNamesAndCertificateAreOptional) {
  // Carol with neither identity nor own document: the sender side fills in placeholder names and
  // attaches no certificate.
  Party anonymous(FixtureKey::Carol, /*with_identity=*/false, /*with_own_document=*/false);
  anonymous.know(FixtureKey::Bob);
  bob_.know(FixtureKey::Carol);
  const fs::path file = send(anonymous, thread_with(anonymous, FixtureKey::Bob), "sans papiers");
  const auto m = read_as(bob_, file);
  EXPECT_EQ(m.sender_firstname, "Inconnu");
  EXPECT_EQ(m.sender_lastname, "Inconnu");
  EXPECT_FALSE(m.sender_org_certificate.has_value());
  // The transcript ends with a zero length: the signature verifies on arrival.
  EXPECT_TRUE(std::holds_alternative<StoredOutcome>(receive(bob_, file).value()));
}

// The longest message the composer sends, certificate and escapes included,
// is one that every client downloads.
TEST_F(MessageExchange, TheLongestMessageThatCanBeSentFitsTheDownloadBound) {
  // The plain-message bound, once sealed for recipients, stays within the download bound, so
  // anything the builder accepts can be fetched.
  EXPECT_LE(aes_core::max_recipients_file_size(kMaxExchangedMessageBytes), kMaxMessageFileBytes);
  alice_.know(FixtureKey::Bob);
  alice_.know(FixtureKey::Carol);
  // What surrounds a text of one character in a thread's first message, which carries the certificate.
  const fs::path probe = send(alice_, thread_with(alice_, FixtureKey::Carol), "x");
  // Size of everything except the one-character content: the written JSON of a first message,
  // which carries the certificate, minus one.
  const std::size_t around = write_exchanged_message(read_as(alice_, probe)).value().size() - 1;
  ASSERT_LT(around, kMaxExchangedMessageBytes);
  // Content that brings the message exactly to kMaxExchangedMessageBytes; one more character must
  // be refused.
  const std::string longest(kMaxExchangedMessageBytes - around, 'x');
  const auto thread = thread_with(alice_, FixtureKey::Bob);

  // Refused before anything is written: no output file appears and no message is stored in the
  // thread.
  auto refused = build_outgoing_message(alice_.data(), kServerId, alice_.key(), thread, longest + "x", out("x.enc"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(text_of(refused.error()), "message trop long : 256 Kio au plus, signature et certificat compris");
  EXPECT_FALSE(fs::exists(out("x.enc")));
  EXPECT_TRUE(open_thread_messages(alice_.data(), kServerId, alice_.key(), thread).value().empty());

  const fs::path sealed = send(alice_, thread, longest);
  ASSERT_TRUE(fs::exists(sealed));
  EXPECT_LE(fs::file_size(sealed), kMaxMessageFileBytes);
  EXPECT_EQ(read_as(bob_, sealed).content, longest);
  // Escapes count: a text of control characters reaches the bound six times sooner.
  auto escaped = build_outgoing_message(alice_.data(), kServerId, alice_.key(), thread,
                                        std::string(kMaxExchangedMessageBytes / 6, '\x01'), out("y.enc"));
  ASSERT_FALSE(escaped.has_value());
  EXPECT_EQ(escaped.error().kind, Kind::MessageTooLong);
}

TEST_F(MessageExchange, BuildingRefusals) {
  alice_.know(FixtureKey::Bob);
  const auto thread = thread_with(alice_, FixtureKey::Bob);
  // The last entry holds two non-ASCII Unicode spaces, so blankness is judged on Unicode
  // whitespace and not only on ASCII.
  for (std::string blank : {"", " ", "\t\n \r", "\u00a0\u2003"}) {
    auto r = build_outgoing_message(alice_.data(), kServerId, alice_.key(), thread, blank, out("x.enc"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(text_of(r.error()), "message vide");
  }
  // An unknown thread id is refused with its own text.
  auto unknown = build_outgoing_message(alice_.data(), kServerId, alice_.key(), "nope", "x", out("x.enc"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(text_of(unknown.error()), "fil de conversation introuvable");

  // Deleting Bob's directory file leaves the thread naming a contact that no longer exists.
  fs::remove(directory_path(alice_.data(), kServerId).value() / test::member_file_name(FixtureKey::Bob));
  auto gone = build_outgoing_message(alice_.data(), kServerId, alice_.key(), thread, "x", out("x.enc"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(text_of(gone.error()), "contact introuvable dans le répertoire : Martin_Bob.json");

  // A contact document that no longer verifies receives nothing.
  auto wanted = test::member_identity(FixtureKey::Bob);
  wanted.defect = ts::DocumentDefect::BadSignature;
  // Bob's document is put back with a bad signature: the send is refused by name, and no output
  // file is left.
  test::add_contact_file(alice_.data(), kServerId, "Martin_Bob.json", ts::make_member_document(wanted));
  auto modified = build_outgoing_message(alice_.data(), kServerId, alice_.key(), thread, "x", out("x.enc"));
  ASSERT_FALSE(modified.has_value());
  EXPECT_EQ(text_of(modified.error()),
            "contact non valide car son document est modifié (signature incohérente), envoi refusé : Martin_Bob.json");
  EXPECT_FALSE(fs::exists(out("x.enc")));

  // With Dave's key installed in Alice's folder, the send fails with the wrong-password text.
  test::install_key(alice_.data(), FixtureKey::Dave);
  auto locked = build_outgoing_message(alice_.data(), kServerId, alice_.key(), thread, "x", out("x.enc"));
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(text_of(locked.error()), "mot de passe de la clé de chiffrement incorrect");
}

// Only the thread's contact is verified at a send: another contact's document,
// modified or broken, neither stops the message nor lets a modified contact through.
TEST_F(MessageExchange, OnlyTheThreadsContactIsVerified) {
  auto modified_bob = test::member_identity(FixtureKey::Bob);
  modified_bob.defect = ts::DocumentDefect::BadSignature;
  auto modified_carol = test::member_identity(FixtureKey::Carol);
  modified_carol.defect = ts::DocumentDefect::BadSignature;
  // bob and carol are the document texts written under each contact's file name; sent says whether
  // the send to Bob must succeed.
  struct Case {
    const char* name;
    std::string bob;
    std::string carol;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"modified contact among valid ones", ts::make_member_document(modified_bob),
       test::member_document(FixtureKey::Carol), false},
      {"valid contact beside a modified one", test::member_document(FixtureKey::Bob),
       ts::make_member_document(modified_carol), true},
      {"valid contact beside a document that no longer reads", test::member_document(FixtureKey::Bob),
       ts::with_field(test::member_document(FixtureKey::Carol), "key_public", "AAAA"), true},
  };
  alice_.know(FixtureKey::Bob);
  const auto thread = thread_with(alice_, FixtureKey::Bob);
  // Both contact files are rewritten in each case, so no case depends on the one before it.
  for (const auto& c : cases) {
    test::add_contact_file(alice_.data(), kServerId, test::member_file_name(FixtureKey::Bob), c.bob);
    test::add_contact_file(alice_.data(), kServerId, test::member_file_name(FixtureKey::Carol), c.carol);
    auto built = build_outgoing_message(alice_.data(), kServerId, alice_.key(), thread, c.name, out("x.enc"));
    EXPECT_EQ(built.has_value(), c.sent) << c.name;
    if (!c.sent && !built) {
      EXPECT_EQ(text_of(built.error()), "contact non valide car son document est modifié (signature incohérente), "
                                        "envoi refusé : Martin_Bob.json");
    }
    // Removal errors are ignored because a refused case leaves no file.
    std::error_code ignored;
    fs::remove(out("x.enc"), ignored);
  }
}

TEST_F(MessageExchange, VerdictsOnBadFiles) {
  alice_.know(FixtureKey::Bob);
  bob_.know(FixtureKey::Alice);
  const auto thread = thread_with(alice_, FixtureKey::Bob);
  // A real message from Alice, read back in plain; each forgery starts from a copy of it.
  const auto good = read_as(alice_, send(alice_, thread, "original"));
  const auto bob_key = ts::fixture_public_key(FixtureKey::Bob);

  struct Case {
    std::string name;
    fs::path file;
    Kind expected;
  };
  std::vector<Case> cases;
  {
    auto m = good;
    m.content = "changé";
    // Content changed without re-signing, so the signature no longer matches.
    cases.push_back({"content changed", seal(m, {bob_key}), Kind::BadSignature});
  }
  {
    auto m = good;
    m.message_id = "autre";
    // Re-signed with Carol's key while still declaring Alice's key as sender, so verification
    // against the declared key fails.
    resign(m, FixtureKey::Carol);
    cases.push_back({"signed by another key", seal(m, {bob_key}), Kind::BadSignature});
  }
  {
    auto m = good;
    m.recipient_public_key =
        velnari_commun::base64_encode(rsa_core::public_key_to_der(ts::fixture_public_key(FixtureKey::Carol)));
    // Validly signed by Alice but naming Carol's key as recipient; sealed to Bob, it is refused as
    // malformed, not as a bad signature.
    resign(m, FixtureKey::Alice);
    cases.push_back({"meant for another user", seal(m, {bob_key}), Kind::Malformed});
  }
  {
    auto m = good;
    m.signature = "pas du base64";
    cases.push_back({"signature not base64", seal(m, {bob_key}), Kind::Malformed});
  }
  {
    auto m = good;
    m.sender_public_key = "AAAA";
    cases.push_back({"sender key not a key", seal(m, {bob_key}), Kind::Malformed});
  }
  cases.push_back({"not the JSON form", seal_text("bonjour", {bob_key}), Kind::Malformed});
  // Sealed only to Carol, so Bob cannot open it at all.
  cases.push_back({"sealed to another key", seal(good, {ts::fixture_public_key(FixtureKey::Carol)}), Kind::Unreadable});
  {
    fs::path tampered = seal(good, {bob_key});
    auto raw = ts::read_file(tampered);
    // Flipping one bit near the end of the sealed file stops it from opening, which is reported as
    // unreadable rather than malformed.
    raw[raw.size() - 20] ^= 0x01;
    ts::write_file(tampered, raw);
    cases.push_back({"tampered file", tampered, Kind::Unreadable});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(bob_, c.file).kind, c.expected);
  }
  // Nothing was stored and nothing of the plaintext stayed behind.
  EXPECT_TRUE(list_threads(bob_.data(), kServerId, bob_.key()).value().empty());
  EXPECT_TRUE(ts::list_names(staging_dir(bob_.data(), kServerId).value()).empty());

  // French text for each refusal kind tested above.
  const std::pair<Kind, std::string> texts[] = {
      {Kind::Unreadable, "fichier illisible ou mot de passe incorrect"},
      {Kind::Malformed, "message mal formé"},
      {Kind::BadSignature,
       "signature invalide — l'expéditeur déclaré ne correspond pas à la clé qui a réellement signé ce message"},
  };
  for (const auto& [kind, text] : texts) EXPECT_EQ(text_of(MessageError::of(kind)), text);
}

TEST_F(MessageExchange, AKnownMessageIdIsDroppedBeforeAnyCheck) {
  alice_.know(FixtureKey::Bob);
  bob_.know(FixtureKey::Alice);
  const fs::path file = send(alice_, thread_with(alice_, FixtureKey::Bob), "une fois");
  ASSERT_TRUE(receive(bob_, file).has_value());
  auto replay = read_as(alice_, file);
  replay.content = "deux fois";  // no longer signed, but the identifier is known
  // Reported as already known even though the changed content no longer verifies, so the id check
  // runs before the signature check.
  EXPECT_TRUE(std::holds_alternative<AlreadyKnownOutcome>(
      receive(bob_, seal(replay, {ts::fixture_public_key(FixtureKey::Bob)})).value()));
}

TEST_F(MessageExchange, ASenderWhoseLocalDocumentNoLongerVerifiesIsLeftForLater) {
  alice_.know(FixtureKey::Bob);
  auto wanted = test::member_identity(FixtureKey::Alice);
  wanted.defect = ts::DocumentDefect::BadSignature;
  // Bob's stored copy of Alice's document fails its signature check, while the message itself is
  // correctly signed.
  test::add_contact_file(bob_.data(), kServerId, test::member_file_name(FixtureKey::Alice),
                         ts::make_member_document(wanted));
  const fs::path file = send(alice_, thread_with(alice_, FixtureKey::Bob), "signé correctement");
  // Not a refusal, which would delete the message on the server for a local fault.
  const auto verdict = refusal(bob_, file);
  // ContactModified names the directory file in its detail, and no metadata is written.
  EXPECT_EQ(verdict.kind, Kind::ContactModified);
  EXPECT_EQ(verdict.detail, test::member_file_name(FixtureKey::Alice));
  EXPECT_FALSE(fs::exists(messages_dir(bob_.data(), kServerId).value() / "metadata.enc"));
}

TEST_F(MessageExchange, UnknownSendersAreHeldWhenTheirCertificateChecksOut) {
  alice_.know(FixtureKey::Bob);
  const auto thread = thread_with(alice_, FixtureKey::Bob);
  const fs::path file = send(alice_, thread, "Je me présente");
  const fs::path delivered = bob_.deliver(file);
  // Alice is not in Bob's directory, but her attached certificate checks out, so the message is
  // held rather than stored.
  auto held = receive_messages(bob_.data(), kServerId, bob_.key(), delivered);
  ASSERT_TRUE(held.has_value()) << text_of(held.error());
  const auto& h = std::get<HeldMessage>(*held);
  const auto sent = read_as(alice_, file);
  // The held record carries the delivered path, id, names, certificate bytes, content, timestamp,
  // the two certificate fields shown, and the sender fingerprint.
  EXPECT_EQ(h, (HeldMessage{delivered, sent.message_id, "Alice", "Lefèvre",
                            bytes(test::member_document(FixtureKey::Alice)), "Je me présente", sent.timestamp,
                            "Comptable", "ACME Corp", ts::fixture_fingerprint(FixtureKey::Alice)}));
  // Holding writes nothing: the delivered file stays, and there is no metadata and no directory
  // entry.
  EXPECT_TRUE(fs::exists(delivered));
  EXPECT_FALSE(fs::exists(messages_dir(bob_.data(), kServerId).value() / "metadata.enc"));
  EXPECT_FALSE(fs::exists(directory_path(bob_.data(), kServerId).value() / "Lefèvre_Alice.json"));

  // Confirming writes the certificate into the directory under the Lastname_Firstname file name
  // and stores the held message in a new thread.
  auto thread_id = confirm_pending_contact(bob_.data(), kServerId, bob_.key(), h);
  ASSERT_TRUE(thread_id.has_value()) << text_of(thread_id.error());
  EXPECT_EQ(ts::read_file(directory_path(bob_.data(), kServerId).value() / "Lefèvre_Alice.json"),
            bytes(test::member_document(FixtureKey::Alice)));
  auto stored = open_thread_messages(bob_.data(), kServerId, bob_.key(), *thread_id).value();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], (StoredMessage{sent.message_id, false, "Je me présente", sent.timestamp}));
  // From now on the sender is in the directory.
  const fs::path next = send(alice_, thread, "Suite");
  // Later messages from her are stored directly in that thread.
  EXPECT_EQ(std::get<StoredOutcome>(receive(bob_, next).value()).thread_id, *thread_id);
}

TEST_F(MessageExchange, UnknownSendersWithoutAGoodCertificateAreRefused) {
  alice_.know(FixtureKey::Bob);
  const auto thread = thread_with(alice_, FixtureKey::Bob);
  struct Case {
    std::string name;
    std::optional<std::string> identity;  // Alice's identity.json, none for no file
    Kind expected;
    std::string text;
  };
  auto expired = test::member_identity(FixtureKey::Alice);
  expired.defect = ts::DocumentDefect::Expired;
  auto foreign = test::member_identity(FixtureKey::Alice);
  foreign.issuer = FixtureKey::Admin2;
  const std::string untrusted =
      "certificat d'organisation joint non signé par un admin connu de ce serveur, ou invalide/expiré";
  const Case cases[] = {
      {"no certificate", std::nullopt, Kind::UnknownSender,
       "expéditeur inconnu du répertoire, et aucun certificat d'organisation joint — impossible de vérifier "
       "l'appartenance"},
      // The sender's own side leaves it off (see ASendNeverAttachesACertificateForAnotherKey).
      {"certificate of another key", test::member_document(FixtureKey::Carol), Kind::UnknownSender, ""},
      {"expired certificate", ts::make_member_document(expired), Kind::UntrustedCertificate, untrusted},
      {"administrator unknown here", ts::make_member_document(foreign), Kind::UntrustedCertificate, untrusted},
      {"not a document", std::string("{\"document_type\":\"cle_utilisateur_organisation\"}"), Kind::UnknownSender, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh thread each time, so the certificate is attached.
    ASSERT_TRUE(save_thread(alice_.data(), kServerId, alice_.key(), thread, {}).has_value());
    if (c.identity) {
      alice_.set_identity(*c.identity);
    } else {
      // No identity file: the send carries no certificate.
      fs::remove(alice_.server_folder() / "identity.json");
    }
    auto error = refusal(bob_, send(alice_, thread, "bonjour"));
    EXPECT_EQ(error.kind, c.expected);
    // An empty text means only the kind is checked.
    if (!c.text.empty()) {
      EXPECT_EQ(text_of(error), c.text);
    }
  }
}

TEST_F(MessageExchange, ASendNeverAttachesACertificateForAnotherKey) {
  alice_.know(FixtureKey::Bob);
  const auto thread = thread_with(alice_, FixtureKey::Bob);
  struct Case {
    std::string name;
    std::string identity;  // Alice's identity.json
    bool attached;
  };
  const Case cases[] = {
      // Left by an import made before the key was replaced.
      {"made for another key", test::member_document(FixtureKey::Carol), false},
      {"not a certificate", "{\"document_type\":\"cle_utilisateur_organisation\"}", false},
      {"made for the signing key", test::member_document(FixtureKey::Alice), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_thread(alice_.data(), kServerId, alice_.key(), thread, {}).has_value());
    alice_.set_identity(c.identity);
    const fs::path file = out(c.name + ".enc");
    // Called instead of send so that certificate_left_out can be read from the result.
    auto sealed = seal_outgoing_message(alice_.data(), kServerId, alice_.key(), thread, "bonjour", file);
    ASSERT_TRUE(sealed.has_value()) << text_of(sealed.error());
    // The sender is told, since the message goes all the same.
    EXPECT_EQ(sealed->certificate_left_out, !c.attached);
    const auto sent = read_as(alice_, file);
    ASSERT_EQ(sent.sender_org_certificate.has_value(), c.attached);
    if (c.attached) {
      EXPECT_EQ(velnari_commun::base64_decode(*sent.sender_org_certificate).value(), bytes(c.identity));
      // With a valid certificate, Bob holds the message even though he does not know Alice.
      EXPECT_TRUE(std::holds_alternative<HeldMessage>(receive(bob_, file).value()));
    } else {
      // Bob does not know Alice: refused as unverifiable, not as forged.
      EXPECT_EQ(refusal(bob_, file).kind, Kind::UnknownSender);
    }
  }

  // Once the thread holds a message from the user no certificate is due, so none is missed.
  alice_.set_identity(test::member_document(FixtureKey::Carol));
  send(alice_, thread, "premier");
  auto second = seal_outgoing_message(alice_.data(), kServerId, alice_.key(), thread, "second", out("second.enc"));
  ASSERT_TRUE(second.has_value()) << text_of(second.error());
  EXPECT_FALSE(second->certificate_left_out);

  // Attached all the same, such certificates are refused on arrival.
  const ExchangedMessage sent = read_as(alice_, send(alice_, thread, "encore"));
  const struct {
    std::string certificate;
    Kind expected;
  } attached[] = {
      {test::member_document(FixtureKey::Carol), Kind::BadSignature},
      {"{\"document_type\":\"cle_utilisateur_organisation\"}", Kind::Directory},
  };
  for (const auto& a : attached) {
    ExchangedMessage forged = sent;
    forged.sender_org_certificate = velnari_commun::base64_encode(bytes(a.certificate));
    resign(forged, FixtureKey::Alice);
    const MessageError error = refusal(bob_, seal(forged, {test::fixture_public_key(FixtureKey::Bob)}));
    EXPECT_EQ(error.kind, a.expected);
    if (a.expected == Kind::Directory) {
      EXPECT_EQ(text_of(error), "répertoire : document invalide (JSON mal formé)");
    }
  }
}

TEST_F(MessageExchange, AcceptingASenderNeverReplacesAnotherKeysDocument) {
  alice_.know(FixtureKey::Bob);
  // Bob already knows a namesake with another key under the very name the certificate would take.
  const std::string namesake = ts::make_from_message_document(FixtureKey::Dave, "Alice", "Lefèvre");
  // A namesake with Dave's key under the file name Alice's certificate would take.
  test::add_contact_file(bob_.data(), kServerId, "Lefèvre_Alice.json", namesake);
  auto held = receive(bob_, send(alice_, thread_with(alice_, FixtureKey::Bob), "c'est moi"));
  ASSERT_TRUE(held.has_value()) << text_of(held.error());
  auto refused = confirm_pending_contact(bob_.data(), kServerId, bob_.key(), std::get<HeldMessage>(*held));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(text_of(refused.error()),
            "un autre contact du répertoire porte déjà ce nom avec une autre clé, rien n'a été remplacé : "
            "Lefèvre_Alice.json");
  // The refusal leaves the namesake's file byte for byte and stores nothing.
  EXPECT_EQ(ts::read_file(directory_path(bob_.data(), kServerId).value() / "Lefèvre_Alice.json"), bytes(namesake));
  EXPECT_FALSE(fs::exists(messages_dir(bob_.data(), kServerId).value() / "metadata.enc"));

  // The same key under that name is no conflict.
  test::add_contact_file(bob_.data(), kServerId, "Lefèvre_Alice.json",
                         ts::make_from_message_document(FixtureKey::Alice, "Alice", "Lefèvre"));
  // The same key under that name is accepted.
  EXPECT_TRUE(confirm_pending_contact(bob_.data(), kServerId, bob_.key(), std::get<HeldMessage>(*held)).has_value());

  // With Dave's key installed in Bob's folder, confirmation fails with WrongKeyPassword.
  test::install_key(bob_.data(), FixtureKey::Dave);
  auto locked = confirm_pending_contact(bob_.data(), kServerId, bob_.key(), std::get<HeldMessage>(*held));
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().kind, Kind::WrongKeyPassword);
}

TEST_F(MessageExchange, OneReceiverSeesTheDirectoryChangeDuringASynchronisation) {
  alice_.know(FixtureKey::Bob);
  const auto thread = thread_with(alice_, FixtureKey::Bob);
  const fs::path first = send(alice_, thread, "un");
  const fs::path second = send(alice_, thread, "deux");
  // One receiver handles several deliveries, as during one synchronisation, and must see directory
  // changes made between calls.
  MessageReceiver receiver(bob_.data(), std::string(kServerId), bob_.key());
  EXPECT_TRUE(std::holds_alternative<HeldMessage>(receiver.receive(bob_.deliver(first)).value()));
  // The user imports Alice's document meanwhile (no operation lock is taken for that).
  bob_.know(FixtureKey::Alice);
  // After Bob imports Alice's document, the second message is stored rather than held.
  auto stored = receiver.receive(bob_.deliver(second));
  ASSERT_TRUE(stored.has_value()) << text_of(stored.error());
  EXPECT_TRUE(std::holds_alternative<StoredOutcome>(*stored));
  // A broken document of a known type makes the listing, and so the look-up, fail.
  test::add_contact_file(bob_.data(), kServerId, "Casse.json", "{\"document_type\":\"cle_admin\"}");
  // Any reception now fails with the system-error text.
  auto broken = receiver.receive(bob_.deliver(send(alice_, thread, "trois")));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(text_of(broken.error()), "erreur système : document invalide (JSON mal formé)");
  // The look-up alone fails with Io for the same broken directory.
  auto look_up = find_sender_contact(bob_.data(), kServerId, ts::fixture_fingerprint(FixtureKey::Alice));
  ASSERT_FALSE(look_up.has_value());
  EXPECT_EQ(look_up.error().kind, Kind::Io);
  fs::remove(directory_path(bob_.data(), kServerId).value() / "Casse.json");
  // Once the broken file is gone, Alice's fingerprint finds her file and Carol's finds none.
  EXPECT_EQ(find_sender_contact(bob_.data(), kServerId, ts::fixture_fingerprint(FixtureKey::Alice)).value(),
            std::optional<std::string>("Lefèvre_Alice.json"));
  EXPECT_EQ(find_sender_contact(bob_.data(), kServerId, ts::fixture_fingerprint(FixtureKey::Carol)).value(),
            std::nullopt);

  // With Dave's key installed, the same receiver reports WrongKeyPassword.
  test::install_key(bob_.data(), FixtureKey::Dave);
  auto locked = receiver.receive(bob_.deliver(first));
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().kind, Kind::WrongKeyPassword);
}

TEST(MessageSignature, DecodingFailuresAreMalformed) {
  // The certificate is not base64, so the message is refused as Malformed before any signature
  // check.
  ExchangedMessage m{"m", "", "", "", "", "c", 1, std::string("pas=base64"), "AAAA"};
  const auto key = ts::fixture_public_key(FixtureKey::Alice);
  EXPECT_EQ(verify_message_signature(m, key, {}, {}).error().kind, Kind::Malformed);
  m.sender_org_certificate.reset();
  // Without a certificate, "AAAA" decodes but does not verify, so the kind becomes BadSignature.
  EXPECT_EQ(verify_message_signature(m, key, {}, {}).error().kind, Kind::BadSignature);
  // A three-character signature fails to decode: Malformed again.
  m.signature = "AAA";
  EXPECT_EQ(verify_message_signature(m, key, {}, {}).error().kind, Kind::Malformed);
}

// a and b share Alice's fingerprint, c has Bob's; in the list c, a, b the first match is a, not b.
TEST(FindByFingerprint, FirstMatchInListOrder) {
  ContactEntry a{"a.json",
                 "A",
                 "a",
                 "",
                 "",
                 ts::fixture_fingerprint(FixtureKey::Alice),
                 ContactKind::FromMessage,
                 ContactStatus::FromMessageUnverified};
  ContactEntry b = a;
  b.file_name = "b.json";
  ContactEntry c = a;
  c.file_name = "c.json";
  c.fingerprint = ts::fixture_fingerprint(FixtureKey::Bob);
  EXPECT_EQ(find_by_fingerprint({c, a, b}, ts::fixture_fingerprint(FixtureKey::Alice))->file_name, "a.json");
  // A list with no match and an empty list both give nullopt.
  EXPECT_FALSE(find_by_fingerprint({c}, ts::fixture_fingerprint(FixtureKey::Alice)).has_value());
  EXPECT_FALSE(find_by_fingerprint({}, ts::fixture_fingerprint(FixtureKey::Alice)).has_value());
}

}  // namespace
}  // namespace reraderavi
