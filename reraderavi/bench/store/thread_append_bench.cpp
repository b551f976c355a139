// Appending one received message to a thread of 100, 1000 and 10000 messages,
// beside one bare AES-256-GCM seal of that thread's bytes written as a durable
// store must write it (flushed, renamed, folder flushed) in the same run: the
// floor of the append. Three forms of the append: inside a synchronisation
// whose store already holds the thread (thread file and metadata.enc
// rewritten), the thread file alone, and a store that opens both files first.
// After each size the ratios to that floor are printed, the goal beside the
// synchronisation's, with a bare write that flushes nothing for context.

#include "aes_core/crypto.hpp"
#include "reraderavi/store/conversations/conversation_store.hpp"
#include "reraderavi/store/ids.hpp"
#include "velnari_test_support/bench_fixtures.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

namespace {

namespace fs = std::filesystem;
namespace ts = velnari_test_support;
using namespace reraderavi;
using velnari_bench::Clock;
using velnari_bench::kKeyPassword;
using velnari_bench::kServerId;
using velnari_bench::seconds_since;

// The synchronisation's append against its floor: two sealed files rewritten
// (the thread and metadata.enc) where the floor writes one.
constexpr double kGoalOverFloor = 2.0;
const std::string kContent = "Voici le compte rendu de la réunion de mardi ; merci de le relire avant jeudi.";

struct Thread {
  fs::path data;
  std::string id;
  std::vector<StoredMessage> messages;
  MetadataFile metadata;
  std::size_t bytes = 0;  // compact JSON of the thread after one more message
};

ts::TempDir& root() {
  static ts::TempDir dir;
  return dir;
}

const UnlockedKey& key_for(const fs::path& data) {
  static std::unique_ptr<UnlockedKey> key;
  if (!key) {
    const fs::path first = root() / "key";
    auto der = rsa_core::private_key_to_pkcs8_der(ts::fixture_private_key(ts::FixtureKey::Alice)).value();
    if (!write_content_key(first, der, kKeyPassword)) std::abort();
    key = std::make_unique<UnlockedKey>(UnlockedKey::unlock(first, kKeyPassword).value());
  }
  fs::create_directories(content_key_dir(data));
  fs::copy_file(content_key_dir(root() / "key") / kContentKeyFile, content_key_dir(data) / kContentKeyFile,
                fs::copy_options::overwrite_existing);
  return *key;
}

Thread& thread_of(std::int64_t n) {
  static std::map<std::int64_t, Thread> threads;
  auto found = threads.find(n);
  if (found != threads.end()) return found->second;
  Thread t;
  t.data = root() / ("thread-" + std::to_string(n));
  const UnlockedKey& key = key_for(t.data);
  fs::create_directories(directory_path(t.data, kServerId).value());
  ts::write_file(directory_path(t.data, kServerId).value() / "Martin_Bob.json",
                 ts::make_from_message_document(ts::FixtureKey::Bob, "Bob", "Martin"));
  ConversationStore store(t.data, std::string(kServerId), key);
  t.id = store.ensure_thread("Martin_Bob.json").value();
  for (std::int64_t i = 0; i < n; ++i) t.messages.push_back({new_local_id(), i % 2 == 0, kContent, 1700000000 + i});
  if (!store.save_thread(t.id, t.messages)) std::abort();
  auto* meta = store.metadata().value();
  for (const auto& m : t.messages) meta->threads[0].known_message_ids.insert(m.message_id);
  t.metadata = *meta;
  if (!store.save_metadata()) std::abort();
  auto grown = t.messages;
  grown.push_back({new_local_id(), false, kContent, 1800000000});
  t.bytes = write_stored_messages(grown).value().size();
  return threads.emplace(n, std::move(t)).first->second;
}

std::map<std::int64_t, std::map<std::string, double>> g_means;

// The median iteration: writeback of earlier files by the kernel lands on a few
// iterations at random and would otherwise decide the ratios.
void record(benchmark::State& state, const std::string& name, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  g_means[state.range(0)][name] = times.empty() ? 0 : times[times.size() / 2];
  state.counters["thread_KiB"] = static_cast<double>(thread_of(state.range(0)).bytes) / 1024;
}

// Puts the thread and the metadata back as they were, outside the measured time.
void restore(ConversationStore& store, const Thread& t) {
  if (!store.save_thread(t.id, t.messages) || !store.save_metadata(t.metadata)) std::abort();
}

void BM_BareSealAndWrite(benchmark::State& state) {
  const Thread& t = thread_of(state.range(0));
  std::vector<StoredMessage> grown = t.messages;
  grown.push_back({new_local_id(), false, kContent, 1800000000});
  const std::string plain(write_stored_messages(grown).value().view());
  const aes_core::SecretKey key = aes_core::random_file_key();
  const fs::path target = t.data / "bare.enc";
  const fs::path temp = t.data / "bare.enc.tmp";
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto sealed = aes_core::aes_gcm_seal(key, aes_core::random_nonce(), velnari_commun::as_bytes(plain), {}).value();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, sealed.data(), sealed.size()) != static_cast<ssize_t>(sealed.size()) || ::close(fd) != 0)
      std::abort();
    if (::rename(temp.c_str(), target.c_str()) != 0) std::abort();
    const double elapsed = seconds_since(start);
    state.SetIterationTime(elapsed);
    times.push_back(elapsed);
  }
  record(state, "bare", std::move(times));
}

// The same seal written as every kept file must be: the floor of the ratios.
void BM_BareSealAndDurableWrite(benchmark::State& state) {
  const Thread& t = thread_of(state.range(0));
  std::vector<StoredMessage> grown = t.messages;
  grown.push_back({new_local_id(), false, kContent, 1800000000});
  const std::string plain(write_stored_messages(grown).value().view());
  const aes_core::SecretKey key = aes_core::random_file_key();
  const fs::path target = t.data / "bare-durable.enc";
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto sealed = aes_core::aes_gcm_seal(key, aes_core::random_nonce(), velnari_commun::as_bytes(plain), {}).value();
    velnari_bench::durable_write(target, sealed);
    const double elapsed = seconds_since(start);
    state.SetIterationTime(elapsed);
    times.push_back(elapsed);
  }
  record(state, "durable", std::move(times));
}

// The store as a synchronisation holds it: the thread and the list read, and
// one message after another appended. Nothing is put back in between: the
// thread grows by one message an iteration, as it does in a synchronisation,
// and a full save of the list would make the next append write the text of
// every known id again, which a synchronisation does once.
void BM_AppendInSynchronisation(benchmark::State& state) {
  const Thread& t = thread_of(state.range(0));
  ConversationStore store(t.data, std::string(kServerId), key_for(t.data));
  if (!store.thread(t.id) || !store.read_only_metadata()) std::abort();
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!store.append_received_message(t.id, new_local_id(), kContent, 1800000000)) std::abort();
    const double elapsed = seconds_since(start);
    state.SetIterationTime(elapsed);
    times.push_back(elapsed);
  }
  record(state, "sync", std::move(times));
  restore(store, t);
}

void BM_AppendThreadFileOnly(benchmark::State& state) {
  const Thread& t = thread_of(state.range(0));
  ConversationStore store(t.data, std::string(kServerId), key_for(t.data));
  if (!store.thread(t.id)) std::abort();
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!store.append_to_thread(t.id, {new_local_id(), false, kContent, 1800000000})) std::abort();
    const double elapsed = seconds_since(start);
    state.SetIterationTime(elapsed);
    times.push_back(elapsed);
    restore(store, t);
  }
  record(state, "thread", std::move(times));
}

void BM_AppendOpeningBothFiles(benchmark::State& state) {
  const Thread& t = thread_of(state.range(0));
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    ConversationStore store(t.data, std::string(kServerId), key_for(t.data));
    if (!store.append_received_message(t.id, new_local_id(), kContent, 1800000000)) std::abort();
    const double elapsed = seconds_since(start);
    state.SetIterationTime(elapsed);
    times.push_back(elapsed);
    restore(store, t);
  }
  record(state, "cold", std::move(times));
  auto& m = g_means[state.range(0)];
  state.counters["sync_over_floor"] = m["sync"] / m["durable"];
  std::printf("append to a thread of %5lld messages (%.0f KiB), medians against the floor, a bare seal + durable write "
              "(file flushed, renamed, folder flushed) %.3f ms: in a synchronisation %.3f ms = %.2fx (goal <= %.1fx) | "
              "thread file alone %.3f ms = %.2fx | opening both files first %.3f ms = %.2fx\n"
              "  for context: bare seal + write flushing nothing %.3f ms (the floor is %.2fx that)\n",
              static_cast<long long>(state.range(0)), static_cast<double>(t.bytes) / 1024, m["durable"] * 1000,
              m["sync"] * 1000, m["sync"] / m["durable"], kGoalOverFloor, m["thread"] * 1000,
              m["thread"] / m["durable"], m["cold"] * 1000, m["cold"] / m["durable"], m["bare"] * 1000,
              m["durable"] / m["bare"]);
  std::fflush(stdout);
}

void register_all() {
  for (std::int64_t n : {100, 1000, 10000}) {
    const int iterations = n == 10000 ? 30 : 100;
    for (auto [name, fn] : std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>>{
             {"BM_BareSealAndWrite", BM_BareSealAndWrite},
             {"BM_BareSealAndDurableWrite", BM_BareSealAndDurableWrite},
             {"BM_AppendInSynchronisation", BM_AppendInSynchronisation},
             {"BM_AppendThreadFileOnly", BM_AppendThreadFileOnly},
             {"BM_AppendOpeningBothFiles", BM_AppendOpeningBothFiles}})
      benchmark::RegisterBenchmark(name, fn)
          ->Arg(n)
          ->Iterations(iterations)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
  }
}

const bool kRegistered = (register_all(), true);

}  // namespace
