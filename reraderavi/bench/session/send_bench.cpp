// Sending one message through the session to the loopback HTTPS server: into a
// thread that already holds 10000 messages, and into a fresh thread (the first
// message, which carries the organisation certificate). The directory holds the
// administrator and 200 member certificates besides the two recipients. After
// each send, outside the measured time, the fresh thread loses its file again
// and the outbox index is put back; the long thread keeps the messages sent
// into it, as a person's next send finds it. The medians and their ratio are
// printed against the goal.

#include "reraderavi/documents/directory.hpp"
#include "reraderavi/session/operations.hpp"
#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/store/conversations/conversation_store.hpp"
#include "reraderavi/store/ids.hpp"
#include "reraderavi_protocole/wire/ids.hpp"
#include "velnari_commun/secure_buffer.hpp"
#include "velnari_test_support/bench_fixtures.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/loopback_server.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ts = velnari_test_support;
using namespace reraderavi;
using ts::FixtureKey;
using velnari_bench::Clock;
using velnari_bench::kKeyPassword;

constexpr std::string_view kAppPassword = "Plume-de-Hibou-Lavande-83";
constexpr std::string_view kAliceUser = "a11ce000-0000-4000-8000-000000000001";
constexpr int kOtherMembers = 200;
constexpr int kHeldMessages = 10000;
// A send into the long thread against one into the fresh thread.
constexpr double kGoalRatio = 1.3;
const std::string kContent = "Voici le compte rendu de la réunion de mardi ; merci de le relire avant jeudi.";

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "préparation impossible : %s\n", what);
  std::abort();
}

// A thread the measured sends go into, with the messages it was made with.
struct Saved {
  std::string thread_id;
  std::vector<StoredMessage> messages;
};

// Alice's data folder, unlocked, with one server on the loopback server and two
// threads: to Bob with kHeldMessages messages, to Carol with none.
struct World {
  ts::LoopbackServer server;
  ts::TempDir dir;
  fs::path data = dir / "alice";
  std::shared_ptr<AppState> app;
  std::string server_id;
  Saved full;
  Saved fresh;
  OutboxIndex outbox;

  World() {
    const auto& alice = ts::fixture_private_key(FixtureKey::Alice);
    server.add_account(*reraderavi_protocole::wire::id_from_uuid_text(kAliceUser),
                       ts::fixture_key_pem(FixtureKey::Alice));
    server.add_mailbox(ts::fixture_fingerprint(FixtureKey::Bob));
    server.add_mailbox(ts::fixture_fingerprint(FixtureKey::Carol));
    check(write_content_key(data, rsa_core::private_key_to_pkcs8_der(alice).value(), kKeyPassword).has_value(), "clé");
    check(write_public_key_reference(data, alice).has_value(), "référence de la clé");
    app = new_app_state(data);
    check(define_app_password(*app, kAppPassword, kAppPassword).has_value(), "mot de passe");
    check(unlock_content_key(*app, kKeyPassword).has_value(), "déverrouillage de la clé");
    import_server();
    fill_directory();
    full.thread_id = open_contact_thread(*app, server_id, ts::member_file_name(FixtureKey::Bob)).value();
    fresh.thread_id = open_contact_thread(*app, server_id, ts::member_file_name(FixtureKey::Carol)).value();
    ConversationStore store = open_store();
    for (int i = 0; i < kHeldMessages; ++i)
      full.messages.push_back({new_local_id(), i % 2 == 0, kContent, 1700000000 + i});
    check(store.save_thread(full.thread_id, full.messages).has_value(), "fil");
    auto* meta = store.metadata().value();
    for (auto& t : meta->threads)
      if (t.id == full.thread_id)
        for (const auto& m : full.messages) t.known_message_ids.insert(m.message_id);
    check(store.save_metadata().has_value(), "métadonnées");
    // The first send logs in; the measured ones reuse the session's token.
    check(send_thread_message(*app, server_id, fresh.thread_id, kContent).has_value(), "premier envoi");
    outbox = load_outbox(data, server_id).value();
    restore();
  }

  void import_server() {
    const fs::path folder = dir / "admin";
    fs::create_directories(folder);
    const std::string connection =
        nlohmann::ordered_json{{"type", "http"}, {"url", server.base_url()}, {"tls_pins", {server.pin()}}}.dump();
    ts::write_file(folder / "info.json",
                   ts::make_server_info_document(
                       {.server_user_id = std::string(kAliceUser), .label = "Bureau", .connection_json = connection}));
    ts::write_file(folder / "admin.json", ts::admin_document());
    ts::write_file(folder / "moi.json", ts::member_document(FixtureKey::Alice));
    auto imported = import_server_folder(*app, folder);
    check(imported.has_value(), "import du serveur");
    server_id = imported->server_id;
  }

  void fill_directory() {
    for (FixtureKey k : {FixtureKey::Bob, FixtureKey::Carol})
      check(import_directory_document(data, server_id, velnari_commun::as_bytes(ts::member_document(k))).has_value(),
            "contact");
    for (int i = 0; i < kOtherMembers; ++i) {
      ts::MemberIdentity member = ts::member_identity(FixtureKey::Dave);
      member.firstname = "Membre" + std::to_string(i);
      const std::string document = ts::make_member_document(member);
      check(import_directory_document(data, server_id, velnari_commun::as_bytes(document)).has_value(), "membre");
    }
  }

  ConversationStore open_store() {
    return ConversationStore(data, server_id, UnlockedKey::unlock(data, kKeyPassword).value());
  }

  // Rewriting the long thread or metadata.enc here would make every measured
  // send read them again, which a person's next send never has to.
  void restore() {
    std::error_code ec;
    fs::remove(thread_file_path(data, server_id, fresh.thread_id).value(), ec);
    check(!ec && save_outbox(data, server_id, outbox).has_value(), "remise en état");
  }
};

World& world() {
  static World w;
  return w;
}

std::vector<double> g_full;
std::vector<double> g_fresh;

double median(std::vector<double> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void send_into(benchmark::State& state, const Saved& thread, std::vector<double>& times) {
  World& w = world();
  times.clear();
  for (auto _ : state) {
    const auto start = Clock::now();
    auto sent = send_thread_message(*w.app, w.server_id, thread.thread_id, kContent);
    const double elapsed = velnari_bench::seconds_since(start);
    state.SetIterationTime(elapsed);
    times.push_back(elapsed);
    if (!sent || sent->entry.status != OutboxStatus::Sent)
      state.SkipWithError(sent ? sent->entry.last_error.value_or("").c_str() : fmt_session_error(sent.error()).c_str());
    w.restore();
  }
}

void BM_SendIntoThreadOf10000(benchmark::State& state) { send_into(state, world().full, g_full); }

void BM_SendIntoFreshThread(benchmark::State& state) {
  send_into(state, world().fresh, g_fresh);
  const double ratio = median(g_fresh) > 0 ? median(g_full) / median(g_fresh) : 0;
  state.counters["full_over_fresh"] = ratio;
  std::printf(
      "send of one message, medians: thread of %d messages %.3f ms | fresh thread %.3f ms | ratio %.2fx (goal <= "
      "%.1fx)\n",
      kHeldMessages, median(g_full) * 1000, median(g_fresh) * 1000, ratio, kGoalRatio);
  std::fflush(stdout);
}

BENCHMARK(BM_SendIntoThreadOf10000)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendIntoFreshThread)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
