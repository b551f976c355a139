// One synchronisation of 200 waiting messages from 20 contacts through the
// loopback HTTPS server, beside its floor measured after each run: the bare
// cryptography of the same 200 messages (one OAEP unwrap, one AES-256-GCM open
// and one PSS verification each), the acknowledgement's PSS signature of each,
// and the flushes a durable store makes before each acknowledgement (the
// message's thread file and metadata.enc, of the sizes the store writes, each
// sealed, flushed, renamed and its folder flushed). Also the number of Argon2id
// derivations the synchronisation made; then listing the servers when
// servers.enc has not changed. Figures (medians of the synchronisations and
// of the floors) are printed after each measurement.

#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/store/conversations/conversation_store.hpp"
#include "reraderavi/documents/directory.hpp"
#include "reraderavi/store/conversations/message.hpp"
#include "reraderavi/store/ids.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/session/sync.hpp"
#include "aes_core/crypto.hpp"
#include "rsa_core/sign.hpp"
#include "rsa_core/wrap.hpp"
#include "velnari_commun/atomic_file.hpp"
#include "velnari_test_support/bench_fixtures.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/loopback_server.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <thread>

// Argon2id derivations are counted by the one allocation each makes: its whole
// memory cost in one malloc. Other benchmark files of this program intercept
// the library call itself, so this counter stays out of their way.
extern "C" void* __libc_malloc(std::size_t size);

namespace {
std::atomic<long> g_derivations{0};
constexpr std::size_t kDerivationBytes = std::size_t{aes_core::kStoreMemoryCost} * 1024;
}  // namespace

extern "C" void* malloc(std::size_t size) {
  if (size == kDerivationBytes) ++g_derivations;
  return __libc_malloc(size);
}

namespace {

namespace fs = std::filesystem;
namespace wire = reraderavi_protocole::wire;
using namespace reraderavi;
using velnari_test_support::FixtureKey;

constexpr int kContacts = 20;
constexpr int kPerContact = 10;
// The synchronisation against its floor.
constexpr double kGoalOverFloor = 1.3;
constexpr std::string_view kAppPassword = "Plume-de-Hibou-Lavande-83";
using velnari_bench::Clock;
using velnari_bench::kKeyPassword;
using velnari_bench::kServerId;
using velnari_bench::seconds_since;
const std::string kBobUser = "b0b00000-0000-4000-8000-000000000002";

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  check(velnari_commun::replace_file_atomically(path, velnari_commun::as_bytes(text)).has_value(), "écriture");
}

// Five fixture keys and fifteen new ones, made on every core.
std::vector<rsa_core::RsaPrivateKey> contact_keys() {
  std::vector<rsa_core::RsaPrivateKey> keys;
  for (FixtureKey k : {FixtureKey::Alice, FixtureKey::Carol, FixtureKey::Dave, FixtureKey::Admin1, FixtureKey::Admin2})
    keys.push_back(velnari_test_support::fixture_private_key(k));
  std::vector<std::optional<rsa_core::RsaPrivateKey>> made(kContacts - keys.size());
  std::vector<std::thread> workers;
  for (auto& slot : made) workers.emplace_back([&slot] { slot = rsa_core::generate_key_pair().value(); });
  for (auto& w : workers) w.join();
  for (auto& k : made) keys.push_back(std::move(*k));
  return keys;
}

// Everything made once: the server, Bob's template data folder, the 200 sealed
// files, and the bare material of the same messages.
struct World {
  velnari_test_support::LoopbackServer server;
  velnari_test_support::TempDir dir;
  fs::path bob_template = dir / "bob";
  velnari_test_support::Fingerprint bob_box{};
  std::vector<std::vector<std::uint8_t>> files;

  // Bare material: per message a wrapped file key, a sealed payload of the
  // plaintext's size, and the message's signature over its transcript.
  struct Bare {
    std::vector<std::uint8_t> wrapped;
    aes_core::Nonce nonce{};
    std::vector<std::uint8_t> sealed;
    std::vector<std::uint8_t> transcript;
    std::vector<std::uint8_t> signature;
    rsa_core::RsaPublicKey sender;
  };
  aes_core::FileKey file_key = aes_core::random_file_key();
  std::vector<Bare> bare;
  // Per message, in the order of `files`: the plaintext sizes of its thread
  // file and of metadata.enc once the store holds it.
  struct Flush {
    std::size_t thread_bytes = 0;
    std::size_t metadata_bytes = 0;
    int contact = 0;
  };
  std::vector<Flush> flushes;
  MetadataFile received_metadata;
  std::vector<std::vector<StoredMessage>> received_threads = std::vector<std::vector<StoredMessage>>(kContacts);

  World() {
    const auto& bob = velnari_test_support::fixture_private_key(FixtureKey::Bob);
    bob_box =
        server.add_account(*wire::id_from_uuid_text(kBobUser), velnari_test_support::fixture_key_pem(FixtureKey::Bob));
    make_bob_template(bob);
    const auto keys = contact_keys();
    for (int c = 0; c < kContacts; ++c) make_messages_of(c, keys[static_cast<std::size_t>(c)], bob);
  }

  void make_bob_template(const rsa_core::RsaPrivateKey& bob) {
    auto der = rsa_core::private_key_to_pkcs8_der(bob).value();
    check(write_content_key(bob_template, der, kKeyPassword).has_value(), "clé de Bob");
    check(write_public_key_reference(bob_template, bob).has_value(), "référence de Bob");
    auto app = new_app_state(bob_template);
    check(define_app_password(*app, kAppPassword, kAppPassword).has_value(), "mot de passe");
    Server record{std::string(kServerId), "Bureau",          kBobUser,       "http",      std::nullopt,
                  std::nullopt,           server.base_url(), {server.pin()}, std::nullopt};
    check(save_servers(bob_template, kAppPassword, ServersFile{{record}}).has_value(), "liste des serveurs");
  }

  void make_messages_of(int c, const rsa_core::RsaPrivateKey& key, const rsa_core::RsaPrivateKey& bob) {
    const std::string name = "Contact" + std::to_string(c);
    write_text(directory_path(bob_template, kServerId).value() / (name + ".json"),
               velnari_test_support::make_from_message_document(rsa_core::to_public_key(key), name, "Contact"));
    // The contact's own data folder, with a thread to Bob.
    const fs::path data = dir / name;
    check(write_content_key(data, rsa_core::private_key_to_pkcs8_der(key).value(), kKeyPassword).has_value(), "clé");
    auto unlocked = UnlockedKey::unlock(data, kKeyPassword).value();
    write_text(directory_path(data, kServerId).value() / "Bob.json",
               velnari_test_support::make_from_message_document(rsa_core::to_public_key(bob), "Bob", "Contact"));
    const std::string thread = start_conversation(data, kServerId, unlocked, "Bob.json").value();
    for (int m = 0; m < kPerContact; ++m) {
      const fs::path sealed = dir / (name + "_" + std::to_string(m) + ".enc");
      const std::string content = "Message " + std::to_string(m) + " de " + name + " : " + std::string(200, 'x');
      auto built = build_outgoing_message(data, kServerId, unlocked, thread, content, sealed);
      check(built.has_value(), "message");
      auto bytes = velnari_commun::read_whole_file(sealed).value();
      files.emplace_back(bytes.begin(), bytes.end());
      add_bare(key, bob, content, bytes.size());
      add_flush(c, name, *built, content);
    }
  }

  // What the receiving store holds once this message is in: compact JSON made
  // by the store's own writers, so that the floor writes the same sizes.
  void add_flush(int c, const std::string& name, const OutgoingMessage& sent, const std::string& content) {
    auto& threads = received_metadata.threads;
    if (threads.size() <= static_cast<std::size_t>(c))
      threads.push_back(ThreadMetadata{new_local_id(), name + ".json", name, "Contact", 1700000000, true, {}});
    threads[static_cast<std::size_t>(c)].known_message_ids.insert(sent.message_id);
    auto& messages = received_threads[static_cast<std::size_t>(c)];
    messages.push_back({sent.message_id, false, content, 1700000000});
    flushes.push_back(
        {write_stored_messages(messages).value().size(), write_metadata_file(received_metadata).value().size(), c});
  }

  void add_bare(const rsa_core::RsaPrivateKey& key, const rsa_core::RsaPrivateKey& bob, const std::string& content,
                std::size_t file_size) {
    Bare b{.sender = rsa_core::to_public_key(key)};
    b.wrapped = rsa_core::seal_file_key(rsa_core::to_public_key(bob), file_key.bytes()).value();
    b.nonce = aes_core::random_nonce();
    std::vector<std::uint8_t> plain(file_size, 0x42);
    b.sealed = aes_core::aes_gcm_seal(file_key, b.nonce, plain, {}).value();
    b.transcript.assign(content.begin(), content.end());
    b.signature = rsa_core::sign_pss_sha256(key, b.transcript);
    bare.push_back(std::move(b));
  }
};

World& world() {
  static World w;
  return w;
}

// A fresh copy of Bob's data folder, unlocked, with the server list read once.
std::shared_ptr<AppState> fresh_bob(const fs::path& data) {
  fs::remove_all(data);
  fs::copy(world().bob_template, data, fs::copy_options::recursive);
  auto app = new_app_state(data);
  check(unlock_with_app_password(*app, kAppPassword).has_value(), "déverrouillage");
  check(unlock_content_key(*app, kKeyPassword).has_value(), "clé");
  check(list_servers(*app).has_value(), "liste");
  return app;
}

struct Figures {
  double bare = 0;
  double floor = 0;
  double sync = 0;
  long sync_derivations = 0;
  long unlock_derivations = 0;
};
Figures g_figures;

void BM_BareCryptographyOf200Messages(benchmark::State& state) {
  World& w = world();
  const auto& bob = velnari_test_support::fixture_private_key(FixtureKey::Bob);
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const auto& b : w.bare) {
      auto key = rsa_core::unseal_file_key(bob, b.wrapped);
      auto plain = aes_core::aes_gcm_open(w.file_key, b.nonce, b.sealed, {});
      auto verified = rsa_core::verify_pss_sha256(b.sender, b.transcript, b.signature);
      if (!key || !plain || !verified) state.SkipWithError("cryptographie");
      benchmark::DoNotOptimize(plain);
    }
    g_figures.bare = seconds_since(start);
    state.SetIterationTime(g_figures.bare);
  }
  state.counters["per_message_ms"] = g_figures.bare * 1000 / static_cast<double>(w.bare.size());
}

// The cryptography above, plus per message what the synchronisation cannot
// do without either: the acknowledgement's signature, and the two files the
// store rewrites, sealed and written durably before that acknowledgement.
// The seconds it took.
double floor_of_200_messages() {
  World& w = world();
  const auto& bob = velnari_test_support::fixture_private_key(FixtureKey::Bob);
  const fs::path folder = w.dir / "floor";
  fs::create_directories(folder / "threads");
  std::size_t largest = 0;
  for (const auto& f : w.flushes) largest = std::max({largest, f.thread_bytes, f.metadata_bytes});
  const std::vector<std::uint8_t> plain(largest, 0x42);
  const std::vector<std::uint8_t> ack(48, 0x17);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < w.bare.size(); ++i) {
    const auto& b = w.bare[i];
    const auto& f = w.flushes[i];
    auto key = rsa_core::unseal_file_key(bob, b.wrapped);
    auto opened = aes_core::aes_gcm_open(w.file_key, b.nonce, b.sealed, {});
    auto verified = rsa_core::verify_pss_sha256(b.sender, b.transcript, b.signature);
    check(key && opened && verified, "cryptographie");
    benchmark::DoNotOptimize(opened);
    const auto thread =
        aes_core::aes_gcm_seal(w.file_key, aes_core::random_nonce(), std::span(plain).first(f.thread_bytes), {});
    velnari_bench::durable_write(folder / "threads" / (std::to_string(f.contact) + ".enc"), thread.value());
    const auto metadata =
        aes_core::aes_gcm_seal(w.file_key, aes_core::random_nonce(), std::span(plain).first(f.metadata_bytes), {});
    velnari_bench::durable_write(folder / "metadata.enc", metadata.value());
    benchmark::DoNotOptimize(rsa_core::sign_pss_sha256(bob, ack));
  }
  return seconds_since(start);
}

double median(std::vector<double> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void BM_SyncOf200Messages(benchmark::State& state) {
  World& w = world();
  const fs::path data = w.dir / "bob_run";
  // The floor is measured after each synchronisation, outside its time, so
  // that both meet the same load of the machine and its disk.
  std::vector<double> syncs;
  std::vector<double> floors;
  for (auto _ : state) {
    const long before_unlock = g_derivations;
    auto app = fresh_bob(data);
    g_figures.unlock_derivations = g_derivations - before_unlock;
    for (const auto& file : w.files) w.server.put_message(w.bob_box, file);
    const long before = g_derivations;
    const auto start = Clock::now();
    auto report = sync_server(*app, kServerId);
    g_figures.sync = seconds_since(start);
    g_figures.sync_derivations = g_derivations - before;
    state.SetIterationTime(g_figures.sync);
    if (!report || report->stopped_at || report->new_messages != w.files.size())
      state.SkipWithError(report ? format_sync_report(*report).c_str() : fmt_session_error(report.error()).c_str());
    syncs.push_back(g_figures.sync);
    floors.push_back(floor_of_200_messages());
  }
  g_figures.sync = median(syncs);
  g_figures.floor = median(floors);
  const double over_floor = g_figures.floor > 0 ? g_figures.sync / g_figures.floor : 0;
  state.counters["floor_ms"] = g_figures.floor * 1000;
  state.counters["argon2id"] = static_cast<double>(g_figures.sync_derivations);
  state.counters["per_message_ms"] = g_figures.sync * 1000 / static_cast<double>(w.files.size());
  state.counters["sync_over_floor"] = over_floor;
  std::printf(
      "synchronisation de %zu messages de %d contacts : %.0f ms (%.2f ms par message), %ld dérivation(s) Argon2id "
      "(%ld pour les deux déverrouillages qui la précèdent) | plancher (cryptographie, signature de l'accusé, "
      "écritures durables) : %.0f ms | rapport au plancher %.2f (objectif <= %.1f) | cryptographie seule : %.0f ms "
      "(%.2f ms par message), rapport %.2f\n",
      w.files.size(), kContacts, g_figures.sync * 1000, g_figures.sync * 1000 / static_cast<double>(w.files.size()),
      g_figures.sync_derivations, g_figures.unlock_derivations, g_figures.floor * 1000, over_floor, kGoalOverFloor,
      g_figures.bare * 1000, g_figures.bare * 1000 / static_cast<double>(w.bare.size()),
      g_figures.bare > 0 ? g_figures.sync / g_figures.bare : 0);
  std::fflush(stdout);
}

// With the server list already read in this session, then after a fresh unlock.
void BM_ListServersUnchanged(benchmark::State& state) {
  World& w = world();
  auto app = fresh_bob(w.dir / "bob_list");
  const long before = g_derivations;
  for (auto _ : state) {
    auto servers = list_servers(*app);
    benchmark::DoNotOptimize(servers);
  }
  state.counters["argon2id"] = static_cast<double>(g_derivations - before);
}

void BM_ListServersFirstRead(benchmark::State& state) {
  World& w = world();
  auto app = fresh_bob(w.dir / "bob_first");
  long derivations = 0;
  for (auto _ : state) {
    lock_session(*app);
    check(unlock_with_app_password(*app, kAppPassword).has_value(), "déverrouillage");
    const long before = g_derivations;
    const auto start = Clock::now();
    auto servers = list_servers(*app);
    state.SetIterationTime(seconds_since(start));
    derivations = g_derivations - before;
    benchmark::DoNotOptimize(servers);
  }
  state.counters["argon2id"] = static_cast<double>(derivations);
}

BENCHMARK(BM_BareCryptographyOf200Messages)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncOf200Messages)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListServersFirstRead)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListServersUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
