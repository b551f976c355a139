// One synchronisation's worth of reception: 200 messages from 20 contacts
// (member certificates of one administrator), received by one MessageReceiver
// after one key unlock, beside the bare cryptography those messages need (one
// RSA-OAEP unwrap and one PSS verification each) in the same run. Argon2id
// derivations are counted by intercepting the library call.

#include "velnari_test_support/bench_fixtures.hpp"
#include "velnari_test_support/argon2id_counter.hpp"
#include "aes_core/stream.hpp"
#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/documents/directory.hpp"
#include "reraderavi/store/ids.hpp"
#include "reraderavi/store/conversations/message.hpp"
#include "rsa_core/sign.hpp"
#include "rsa_core/wrap.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ts = velnari_test_support;
using namespace reraderavi;
using velnari_bench::Clock;
using velnari_bench::kKeyPassword;
using velnari_bench::kServerId;
using velnari_bench::seconds_since;

// Each sender writes an equal share: message i comes from contact i % kContacts, so each of the 20
// contacts sends 10 of the 200 messages.
constexpr int kContacts = 20;
constexpr int kMessages = 200;

// A member certificate of Admin1 for a generated key.
std::string member_certificate(const rsa_core::RsaPrivateKey& key, const std::string& firstname,
                               const std::string& lastname) {
  // Builds the directory document that introduces a generated sender key. Setup imports it, so the
  // receiver's directory knows every sender before any message arrives.
  return ts::make_member_document(
      {.firstname = firstname, .lastname = lastname, .role = "Agent", .created_at = 1700000000, .generated_key = &key});
}

// Only what the bare pass needs per message: the wrapped file key addressed to the receiver, the
// signed transcript, its signature and the sender's key. No sealed file is read while timing.
struct BareMessage {
  std::vector<std::uint8_t> wrapped_key;
  std::vector<std::uint8_t> transcript;
  std::vector<std::uint8_t> signature;
  rsa_core::RsaPublicKey sender;
};

// The root TempDir holds everything. template_data is a data folder with the content key and the
// directory, copied afresh for each receive run. files and bare describe the same messages, one
// sealed on disk and one bare.
struct Setup {
  ts::TempDir root;
  fs::path template_data;
  std::vector<fs::path> files;
  std::vector<BareMessage> bare;
  rsa_core::RsaPrivateKey receiver = ts::fixture_private_key(ts::FixtureKey::Alice);
};

// Built once, on the first call from either benchmark. Key generation, signing and sealing
// therefore stay outside both measurements, and both benchmarks work on the same 200 messages.
Setup& setup() {
  static Setup* const made = [] {
    auto* s = new Setup;
    s->template_data = s->root / "template";
    const auto der = rsa_core::private_key_to_pkcs8_der(s->receiver).value();
    // Sealed under kKeyPassword, the same password BM_Receive200From20Contacts passes to
    // UnlockedKey::unlock. Any failure aborts, because figures from a partial setup would mean
    // nothing.
    if (!write_content_key(s->template_data, der, kKeyPassword)) std::abort();
    const auto admin = ts::make_admin_document();
    if (!import_directory_document(s->template_data, kServerId, velnari_commun::as_bytes(admin))) std::abort();

    // Sender keys are generated in parallel. std::max guards against hardware_concurrency
    // returning 0, which would otherwise start no worker and leave every key empty.
    std::vector<std::optional<rsa_core::RsaPrivateKey>> senders(kContacts);
    std::vector<std::thread> workers;
    std::atomic<int> next{0};
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
      workers.emplace_back([&] {
        // The post-increment hands out 0 to 19 exactly once across all workers. A worker stops as
        // soon as it draws 20 or more.
        for (int i; (i = next++) < kContacts;) senders[i] = rsa_core::generate_key_pair().value();
      });
    for (auto& w : workers) w.join();
    for (int i = 0; i < kContacts; ++i) {
      // The suffix runs from 'A' to 'T' for the 20 contacts, giving last names NumeroA to NumeroT.
      const auto doc = member_certificate(*senders[i], "Contact", "Numero" + std::string(1, char('A' + i)));
      if (!import_directory_document(s->template_data, kServerId, velnari_commun::as_bytes(doc))) std::abort();
    }

    const auto receiver_pub = rsa_core::to_public_key(s->receiver);
    const auto receiver_der = rsa_core::public_key_to_der(receiver_pub);
    const auto receiver_fp = rsa_core::public_key_fingerprint(receiver_pub);
    fs::create_directories(s->root / "messages");
    for (int i = 0; i < kMessages; ++i) {
      const auto& sender = *senders[i % kContacts];
      const auto sender_pub = rsa_core::to_public_key(sender);
      const auto sender_der = rsa_core::public_key_to_der(sender_pub);
      ExchangedMessage m;
      m.message_id = new_local_id();
      m.sender_firstname = "Contact";
      m.sender_lastname = "Numero";
      m.sender_public_key = velnari_commun::base64_encode(sender_der);
      m.recipient_public_key = velnari_commun::base64_encode(receiver_der);
      m.content = "Message " + std::to_string(i) + " : le compte rendu de la réunion est prêt, merci de le relire.";
      m.timestamp = 1700000000 + i;
      // The transcript binds id, both keys, content and timestamp. The sender signs it with PSS,
      // and the same bytes are kept for the bare verification.
      auto transcript =
          message_transcript(m.message_id, sender_der, receiver_der, m.content, m.timestamp, std::nullopt);
      auto signature = rsa_core::sign_pss_sha256(sender, transcript);
      m.signature = velnari_commun::base64_encode(signature);
      // One plaintext file serves every message. It is overwritten each turn and sealed before the
      // next overwrite.
      const fs::path plain = s->root / "plain.json";
      ts::write_file(plain, write_exchanged_message(m).value().view());
      const fs::path sealed = s->root / "messages" / (m.message_id + ".enc");
      const std::vector<rsa_core::RsaPublicKey> to = {sender_pub, receiver_pub};
      if (!rsa_enveloppe::seal_for_recipients(plain, sealed, to)) std::abort();
      s->files.push_back(sealed);
      // Of the sealed file's entries (one for the sender, one for the receiver), only the one
      // whose id starts with the receiver's fingerprint feeds the bare list.
      const auto kind = aes_core::inspect_sealed_file(sealed).value();
      for (const auto& entry : kind.entries)
        if (std::equal(entry.id.begin(), entry.id.end(), receiver_fp.begin()))
          s->bare.push_back({entry.wrapped_key, std::move(transcript), std::move(signature), sender_pub});
    }
    return s;
  }();
  return *made;
}

// Filled by the last iteration of each benchmark and printed by the receive benchmark. The bare
// figure is only set if BM_BareCryptography200 runs first, which its registration order gives.
struct Figures {
  double bare = 0;
  double unlock = 0;
  double receive = 0;
  int derivations = 0;
};
Figures g_figures;

void BM_BareCryptography200(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const auto& m : s.bare) {
      auto key = rsa_core::unseal_file_key(s.receiver, m.wrapped_key);
      if (!key || !rsa_core::verify_pss_sha256(m.sender, m.transcript, m.signature)) std::abort();
    }
    const double elapsed = seconds_since(start);
    state.SetIterationTime(elapsed);
    g_figures.bare = elapsed;
  }
  // Taken from the last iteration, for example 0.8 s over 200 messages gives 4 ms per message.
  state.counters["per_message_ms"] = g_figures.bare * 1000 / kMessages;
}

void BM_Receive200From20Contacts(benchmark::State& state) {
  Setup& s = setup();
  int run = 0;
  for (auto _ : state) {
    // Each run receives into its own copy of the template, so every run starts with no stored
    // messages.
    const fs::path data = s.root / ("run-" + std::to_string(run++));
    fs::copy(s.template_data, data, fs::copy_options::recursive);
    const fs::path incoming = data / "servers" / std::string(kServerId) / "incoming";
    fs::create_directories(incoming);
    std::vector<fs::path> delivered;
    for (const auto& f : s.files) delivered.push_back(incoming / f.filename());
    // Delivery copies are made before the clock starts and are not timed.
    for (std::size_t i = 0; i < s.files.size(); ++i) fs::copy_file(s.files[i], delivered[i]);

    // Reset just before the unlock, so the count covers only this run's unlock and receiving.
    velnari_bench::argon2id_derivations = 0;
    const auto start = Clock::now();
    auto key = UnlockedKey::unlock(data, kKeyPassword).value();
    const double unlocked = seconds_since(start);
    MessageReceiver receiver(data, std::string(kServerId), key);
    for (const auto& f : delivered) {
      auto outcome = receiver.receive(f);
      // Every message must end stored. Any other outcome aborts rather than timing a shorter path.
      if (!outcome || !std::holds_alternative<StoredOutcome>(*outcome)) std::abort();
    }
    const double total = seconds_since(start);
    state.SetIterationTime(total);
    g_figures.unlock = unlocked;
    // The unlock is split out of the total: with 1.5 s in all and 0.3 s to unlock, receiving takes
    // 1.2 s.
    g_figures.receive = total - unlocked;
    g_figures.derivations = static_cast<int>(velnari_bench::argon2id_derivations.load());
    // Removed after SetIterationTime, so the cleanup is not part of the reported time.
    fs::remove_all(data);
  }
  state.counters["argon2id"] = g_figures.derivations;
  state.counters["unlock_ms"] = g_figures.unlock * 1000;
  state.counters["per_message_ms"] = g_figures.receive * 1000 / kMessages;
  // The ratios compare against the bare pass, for example 1.2 s receiving against 0.8 s bare gives
  // 1.50x, and 1.88x with a 0.3 s unlock.
  std::printf(
      "receive %d messages from %d contacts: unlock %.0f ms (%d Argon2id derivation(s) in all), receiving %.0f ms "
      "(%.2f ms per message) | bare cryptography %.0f ms (%.2f ms per message) | receiving / bare %.2fx, "
      "with the unlock %.2fx\n",
      kMessages, kContacts, g_figures.unlock * 1000, g_figures.derivations, g_figures.receive * 1000,
      g_figures.receive * 1000 / kMessages, g_figures.bare * 1000, g_figures.bare * 1000 / kMessages,
      g_figures.receive / g_figures.bare, (g_figures.receive + g_figures.unlock) / g_figures.bare);
  std::fflush(stdout);
}

// Registered before the receive benchmark so that g_figures.bare is set when the summary line
// prints.
BENCHMARK(BM_BareCryptography200)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receive200From20Contacts)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
