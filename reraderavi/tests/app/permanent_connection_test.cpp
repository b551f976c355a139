// The permanent connection against a real HTTPS server on 127.0.0.1 and real
// data folders: one thread per HTTPS server and none for a shared folder, the
// long polls, the background report and refresh, the thread's end when the
// switch goes off, the key is locked or the server is deleted, a held sender
// that is downloaded once and delays no other message, and the least time
// between two long polls of a server that answers them at once.

#include "app/permanent_connection.hpp"
#include "app/presentation.hpp"
#include "controller_test_support.hpp"
#include "session/session_test_fixture.hpp"
#include "reraderavi/session/pending.hpp"
#include "reraderavi/session/sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;
namespace wire = reraderavi_protocole::wire;
using namespace session_test;
using namespace std::chrono_literals;
using testing_support::run_posted;
using testing_support::wait_until;
using velnari_test_support::Endpoint;
using velnari_test_support::LoopbackOptions;
using velnari_test_support::LoopbackServer;

// The pauses a server's thread chose after its synchronisations, in order.
class ChosenPauses {
 public:
  void add(std::chrono::milliseconds pause) {
    std::lock_guard guard(lock_);
    pauses_.push_back(pause);
  }
  std::vector<std::chrono::milliseconds> copy() const {
    std::lock_guard guard(lock_);
    return pauses_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::chrono::milliseconds> pauses_;
};

// Opens (or finds) the contact thread from `from` to the member file of `to`, then sends `text`
// there. A failed ASSERT here returns only from this helper, so the calling test goes on with the
// failure recorded.
void send_to(TestUser& from, FixtureKey to, std::string_view text) {
  auto thread = open_contact_thread(from.app(), from.server_id(), velnari_test_support::member_file_name(to));
  ASSERT_TRUE(thread.has_value()) << error_text(thread);
  auto entry = send_thread_message(from.app(), from.server_id(), *thread, text);
  ASSERT_TRUE(entry.has_value()) << error_text(entry);
}

// Serves one loopback HTTPS server with accounts for Alice, Bob and Carol. Every context built
// here shares one switch and one set of servers being synced. The set holds a server's id while
// that server's thread runs, which is what most checks below read.
class PermanentConnection : public testing::Test {
 protected:
  PermanentConnection() {
    // Each account is the user id parsed from its UUID text plus that key's PEM, so a TestUser
    // made with connection() can sign in.
    for (FixtureKey key : {FixtureKey::Alice, FixtureKey::Bob, FixtureKey::Carol})
      server_.add_account(*wire::id_from_uuid_text(user_id_of(key)), velnari_test_support::fixture_key_pem(key));
    // Users are made inside the tests, so the server must already be answering before any of them
    // connects.
    wait_until_serving(server_);
  }
  // The reload callbacks capture `this`, so every started thread must end before the fixture's
  // vectors and window go away. Turning the switch off asks them to stop. Clearing the script
  // drops held answers such as a 3 s or 120 s delay, so a long poll can return. The loop then
  // waits for each recorded id.
  void TearDown() override {
    on->store(false);
    server_.clear_script();
    for (const auto& id : started) EXPECT_TRUE(wait_until([&] { return !synced->contains(id); })) << id;
  }

  // The connection text every TestUser uses: this server's URL and its pinned certificate.
  std::string connection() const { return http_connection(server_.base_url(), {server_.pin()}); }

  // Records the server id in `started` so TearDown waits for its thread. The reload callbacks only
  // log "server" or "server/thread" strings, so tests can check which refresh was asked for
  // without any page being loaded.
  PermanentConnectionContext context_for(TestUser& user, PermanentConnectionTimings timings = quick()) {
    started.push_back(user.server_id());
    return {.link = link,
            .app = user.shared_app(),
            .permanent_switch = on,
            .servers_being_synced = synced,
            .reload_conversations = [this](const InterfaceLink&, std::shared_ptr<AppState>,
                                           std::string server_id) { conversation_reloads.push_back(server_id); },
            .reload_thread = [this](const InterfaceLink&, std::shared_ptr<AppState>, std::string server_id,
                                    std::string thread_id) { thread_reloads.push_back(server_id + "/" + thread_id); },
            .timings = timings};
  }
  // Short intervals and a 1 s long poll, so a thread goes through several cycles within one
  // wait_until.
  static PermanentConnectionTimings quick() {
    return {.scan_interval = 50ms,
            .long_poll_seconds = 1,
            .pause_after_sync = 50ms,
            .pause_after_failed_wait = 200ms,
            .longest_pause_after_sync = 400ms,
            .least_between_polls = 200ms};
  }

  LoopbackServer server_;
  AppWindow window;
  // Carries the window handle and a fresh session generation; tests replace its
  // start_worker_thread to refuse threads.
  InterfaceLink link{WindowHandle(window), std::make_shared<SessionGeneration>()};
  // Starts on: a scan only starts threads while this reads true, and TheThreadEnds turns it back
  // on for each case.
  std::shared_ptr<PermanentConnectionSwitch> on = std::make_shared<PermanentConnectionSwitch>(true);
  std::shared_ptr<ServersBeingSynced> synced = std::make_shared<ServersBeingSynced>();
  // Server ids of every context built, in order; duplicates only make TearDown check the same id
  // twice.
  std::vector<std::string> started;
  std::vector<std::string> conversation_reloads;
  std::vector<std::string> thread_reloads;
};

// Twenty scans must leave exactly one thread for Bob's HTTPS server and none for the folder
// server. Each long poll is delayed 3 s, so a second thread, if one were started, would reach the
// server with its own Wait within the 500 ms below.
TEST_F(PermanentConnection, OneThreadPerHttpsServerOverManyScansAndNoneForASharedFolder) {
  TestUser bob(FixtureKey::Bob, connection());
  TempDir shared;
  // The folder is built in place: an info.json naming a folder connection, the admin document and
  // Bob's member file, then imported as a server.
  auto folder_server = import_server_folder(bob.app(), [&] {
    const fs::path folder = shared.path() / "admin";
    fs::create_directories(folder);
    velnari_test_support::write_file(folder / "info.json",
                                     make_server_info(bob.user_id(), folder_connection(shared.path()), "Partage"));
    velnari_test_support::write_file(folder / "admin.json", velnari_test_support::admin_document());
    velnari_test_support::write_file(folder / "moi.json", velnari_test_support::member_document(FixtureKey::Bob));
    return folder;
  }());
  ASSERT_TRUE(folder_server.has_value()) << error_text(folder_server);

  // Each long poll is held long enough that every thread has one running.
  server_.delay(Endpoint::Wait, 3s, LoopbackServer::kAlways);
  const auto context = context_for(bob);
  // The same context is reused across scans, so all twenty see the same synced set and must find
  // Bob's server already running.
  for (int scan = 0; scan < 20; ++scan) PermanentConnectionLoop(context).scan_servers_once();
  EXPECT_TRUE(synced->contains(bob.server_id()));
  EXPECT_FALSE(synced->contains(folder_server->server_id));
  ASSERT_TRUE(wait_until([&] { return server_.count(Endpoint::Wait) >= 1; }));
  // Leaves time for any extra thread's long poll to arrive before the count is checked.
  QTest::qWait(500);
  EXPECT_EQ(server_.count(Endpoint::Wait), 1u);
}

// A long poll that comes back with nothing must start the next one without a pause and without a
// synchronisation.
TEST_F(PermanentConnection, ALongPollAnsweredNoneIsFollowedAtOnceByTheNext) {
  TestUser bob(FixtureKey::Bob, connection());
  // Any pause would outlast the test's wait: only polls that follow at once get there.
  auto timings = quick();
  // With every pause at 60 s, reaching three Wait requests within the wait is only possible if no
  // pause came between them.
  timings.pause_after_sync = 60s;
  timings.pause_after_failed_wait = 60s;
  timings.longest_pause_after_sync = 60s;
  PermanentConnectionLoop(context_for(bob, timings)).scan_servers_once();
  ASSERT_TRUE(wait_until([&] { return server_.count(Endpoint::Wait) >= 3; }));
  // No List request means no synchronisation ran, so the home report stays empty.
  EXPECT_EQ(server_.count(Endpoint::List), 0u);
  EXPECT_EQ(window.home_sync_report(), QString());
}

// Bob's conversation list for his own server is open when Alice's message arrives.
TEST_F(PermanentConnection, ANewMessageIsSynchronisedReportedAndTheOpenConversationListRefreshed) {
  TestUser alice(FixtureKey::Alice, connection());
  TestUser bob(FixtureKey::Bob, connection());
  alice.know(FixtureKey::Bob);
  bob.know(FixtureKey::Alice);
  select_server(bob.app(), bob.server_id());
  window.set_current_page(PageNumber::ConversationsPage);
  // Seeded so the test can see the background report replace it.
  window.set_home_sync_report(QStringLiteral("ancien rapport"));

  // The scan comes first so the message arrives through a running long poll and not through a
  // start-up synchronisation.
  PermanentConnectionLoop(context_for(bob)).scan_servers_once();
  send_to(alice, FixtureKey::Bob, "Bonjour Bob");
  ASSERT_TRUE(wait_until([&] { return window.home_sync_report().contains(QStringLiteral("1 nouveau(x) message(s)")); }))
      << window.home_sync_report().toStdString();
  // The line starts with the server's label, here "Bureau".
  EXPECT_TRUE(window.home_sync_report().startsWith(QStringLiteral("Bureau : ")));
  ASSERT_TRUE(wait_until([&] { return !conversation_reloads.empty(); }));
  // The refresh is for the server whose list is open, and only it.
  EXPECT_EQ(conversation_reloads[0], bob.server_id());
  auto threads = list_server_threads(bob.app(), bob.server_id());
  ASSERT_TRUE(threads.has_value());
  EXPECT_EQ(threads->size(), 1u);
}

// Calls show_background_sync directly, with no server behind it. The first table checks which
// reports replace the home line; the second checks which page reload follows, given the open
// server, thread and page.
TEST_F(PermanentConnection, WhatABackgroundSynchronisationShows) {
  TempDir data;
  // A fresh application state in a temporary folder; the two server ids only need to differ.
  auto app = new_app_state(data.path());
  const std::string shown_server = "5e4f0000-0000-4000-8000-000000000001";
  const std::string other_server = "5e4f0000-0000-4000-8000-000000000002";
  // No timings are set, so the context keeps its default timings; nothing here waits on them.
  PermanentConnectionContext context{
      .link = link,
      .app = app,
      .permanent_switch = on,
      .servers_being_synced = synced,
      .reload_conversations = [this](const InterfaceLink&, std::shared_ptr<AppState>,
                                     std::string id) { conversation_reloads.push_back(id); },
      .reload_thread = [this](const InterfaceLink&, std::shared_ptr<AppState>, std::string id,
                              std::string thread) { thread_reloads.push_back(id + "/" + thread); }};
  // Builds a report for shown_server labelled "Bureau", lets `set` fill in the counts, and wraps
  // it as the optional that show_background_sync takes.
  auto report_with = [&](auto set) {
    SyncReport report{.server_id = shown_server, .label = "Bureau"};
    set(report);
    return std::optional<SyncReport>(report);
  };
  struct Case {
    const char* name;
    std::optional<SyncReport> report;
    bool report_line;
  };
  // Only new messages or held senders write a line. Status updates, refused files, transfer
  // errors, nothing new and a failed synchronisation (nullopt) keep the old one.
  const Case cases[] = {
      {"a new message", report_with([](SyncReport& r) { r.new_messages = 1; }), true},
      {"a held sender", report_with([](SyncReport& r) { r.pending_confirmations = 1; }), true},
      {"only updated statuses", report_with([](SyncReport& r) { r.updated_statuses = 2; }), false},
      {"only refused files and transfer errors", report_with([](SyncReport& r) {
         r.refused_files = 1;
         r.transfer_errors = 1;
       }),
       false},
      {"nothing new", report_with([](SyncReport&) {}), false},
      {"a failed synchronisation", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case so a kept line can be told from a rewritten one.
    window.set_home_sync_report(QStringLiteral("précédent"));
    show_background_sync(window, context, shown_server, c.report);
    if (c.report_line)
      EXPECT_EQ(window.home_sync_report(), to_qstring(format_sync_report(*c.report)));
    else
      EXPECT_EQ(window.home_sync_report(), QStringLiteral("précédent"));
  }

  struct Refresh {
    const char* name;
    std::optional<std::string> open_server;
    std::optional<std::string> open_thread;
    PageNumber page;
    std::vector<std::string> conversations;
    std::vector<std::string> threads;
  };
  using P = PageNumber;
  // A reload happens only for shown_server: its conversations page reloads the list, and its
  // thread page with "fil-1" open reloads that thread. The thread page with no thread, the detail
  // page, another server and no open server reload nothing.
  const Refresh refreshes[] = {
      {"its conversation list", shown_server, std::nullopt, P::ConversationsPage, {shown_server}, {}},
      {"its open thread", shown_server, "fil-1", P::ThreadPage, {}, {shown_server + "/fil-1"}},
      {"the thread page with no thread open", shown_server, std::nullopt, P::ThreadPage, {}, {}},
      {"its detail page", shown_server, std::nullopt, P::ServerDetailPage, {}, {}},
      {"another server's conversations", other_server, std::nullopt, P::ConversationsPage, {}, {}},
      {"no open server", std::nullopt, std::nullopt, P::ConversationsPage, {}, {}},
  };
  for (const Refresh& r : refreshes) {
    SCOPED_TRACE(r.name);
    conversation_reloads.clear();
    thread_reloads.clear();
    // Sets the open server and thread through the session, as a user's navigation would.
    app->with_session([&](SessionState& s) {
      s.open_server_id = r.open_server;
      s.open_thread_id = r.open_thread;
    });
    window.set_current_page(r.page);
    // The report is nullopt here, so the refresh happens even after a failed synchronisation that
    // writes no line.
    show_background_sync(window, context, shown_server, std::nullopt);
    EXPECT_EQ(conversation_reloads, r.conversations);
    EXPECT_EQ(thread_reloads, r.threads);
  }
}

// Each way to end a thread is tried on a new Bob, so each case has its own server id and thread.
TEST_F(PermanentConnection, TheThreadEnds) {
  struct Case {
    const char* name;
    std::function<void(TestUser&)> end;
  };
  const Case cases[] = {
      {"switch turned off during a long poll", [this](TestUser&) { on->store(false); }},
      {"key locked", [](TestUser& user) { lock_session(user.app()); }},
      {"server deleted", [](TestUser& user) { ASSERT_TRUE(discard_server(user.app(), user.server_id()).has_value()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Turned back on, since the first case leaves it off.
    on->store(true);
    TestUser bob(FixtureKey::Bob, connection());
    const auto context = context_for(bob);
    PermanentConnectionLoop(context).scan_servers_once();
    ASSERT_TRUE(synced->contains(bob.server_id()));
    const std::size_t waits = server_.count(Endpoint::Wait);
    // Waiting for one Wait beyond the count at start makes the end come while a long poll is
    // running.
    ASSERT_TRUE(wait_until([&] { return server_.count(Endpoint::Wait) > waits; }));
    c.end(bob);
    ASSERT_TRUE(wait_until([&] { return !synced->contains(bob.server_id()); }));
    // Ended, it is not started again while the cause lasts.
    PermanentConnectionLoop(context).scan_servers_once();
    // The switch is off, the key locked or the server gone, so the scan must not start the thread
    // again.
    EXPECT_FALSE(synced->contains(bob.server_id()));
  }
}

// A server's thread that the system refuses: the program goes on, the home
// page says so, and the next scan tries again.
TEST_F(PermanentConnection, ARefusedServerThreadIsReportedAndTriedAgainAtTheNextScan) {
  TestUser bob(FixtureKey::Bob, connection());
  auto context = context_for(bob);
  // Only the first start is refused; later ones go to try_spawn_worker, which really spawns the
  // thread.
  int refusals_left = 1;
  // The starter answers whether a thread was started; false stands for the system's refusal.
  context.link.start_worker_thread = [&refusals_left](WorkerTask work) {
    if (refusals_left == 0) return try_spawn_worker(std::move(work));
    --refusals_left;
    return false;
  };
  PermanentConnectionLoop(context).scan_servers_once();
  // A refused thread is not marked as being synced, so the next scan sees the server as not
  // running.
  EXPECT_FALSE(synced->contains(bob.server_id()));
  // The report is posted to the window's side; it appears only once that posted work is run.
  run_posted();
  EXPECT_EQ(window.home_sync_report(), QString::fromStdString(server_thread_refused_text("Bureau")));
  // The exact text is pinned here as well, so the home page check above does not rest only on the
  // function that builds it.
  EXPECT_EQ(server_thread_refused_text("Bureau"),
            "Bureau : connexion permanente non démarrée (le système refuse un nouveau fil d'exécution)"
            " — nouvel essai au prochain passage");

  // The same context's starter now accepts, so this scan starts the thread and its long poll
  // reaches the server.
  PermanentConnectionLoop(context).scan_servers_once();
  EXPECT_TRUE(synced->contains(bob.server_id()));
  ASSERT_TRUE(wait_until([&] { return server_.count(Endpoint::Wait) >= 1; }));
}

// The window's thread starter reaches the permanent connection: under a
// system that refuses threads the scanning loop does not start (start-up then
// says so on the home page) and a server's thread is reported as above,
// without ending the program.
TEST_F(PermanentConnection, ThreadsRefusedThroughTheWindowsStarterEndNothing) {
  TestUser bob(FixtureKey::Bob, connection());
  auto context = context_for(bob);
  int refused = 0;
  // Refuses every thread and counts how many were asked for.
  context.link.start_worker_thread = [&refused](WorkerTask) {
    ++refused;
    return false;
  };
  // False because the scanning loop's own thread was refused.
  EXPECT_FALSE(start_permanent_connection(context));
  PermanentConnectionLoop(context).scan_servers_once();
  // Two requests: one for the scanning loop and one for Bob's server thread during the scan.
  EXPECT_EQ(refused, 2);
  EXPECT_FALSE(synced->contains(bob.server_id()));
  run_posted();
  EXPECT_EQ(window.home_sync_report(), QString::fromStdString(server_thread_refused_text("Bureau")));
}

// A scanning loop that the system refused is tried again at the next entry to
// the home page, said there while it fails, and started once only.
TEST_F(PermanentConnection, ARefusedScanningLoopIsTriedAgainAtTheNextHomePage) {
  TestUser bob(FixtureKey::Bob, connection());
  auto context = context_for(bob);
  bool refuse = true;
  int starts = 0;
  // Accepted, the loop is not run here: the starter alone is under test.
  context.link.start_worker_thread = [&](WorkerTask) {
    // Counts every attempt, refused or not.
    ++starts;
    return !refuse;
  };
  // The starter remembers whether its loop is running across calls to ensure_started.
  PermanentConnectionStarter starter(context);
  // The first attempt is refused, and the refusal text goes to the home page.
  starter.ensure_started(window);
  EXPECT_EQ(window.home_sync_report(), QString::fromUtf8(kPermanentConnectionRefusedText));
  // As a lock empties it.
  window.set_home_sync_report({});
  // Still refused, the second call tries again and writes the text again over the emptied line.
  starter.ensure_started(window);
  EXPECT_EQ(window.home_sync_report(), QString::fromUtf8(kPermanentConnectionRefusedText));

  refuse = false;
  window.set_home_sync_report({});
  // Accepted, the first call starts the loop and the second must not ask again: three starts in
  // all, two of them refused.
  starter.ensure_started(window);
  starter.ensure_started(window);
  // A started loop leaves the home line empty.
  EXPECT_EQ(window.home_sync_report(), QString());
  EXPECT_EQ(starts, 3);
}

// A long poll that the server would hold for a minute ends with the lock, and
// so does its thread.
TEST_F(PermanentConnection, TheLockEndsARunningLongPollAtOnce) {
  TestUser bob(FixtureKey::Bob, connection());
  // The server holds every Wait for 120 s, longer than the 60 s poll and the 60 s pause after a
  // failed wait. Only the lock can end the thread before wait_until gives up.
  server_.delay(Endpoint::Wait, 120s, LoopbackServer::kAlways);
  auto timings = quick();
  timings.long_poll_seconds = 60;
  timings.pause_after_failed_wait = 60s;
  PermanentConnectionLoop(context_for(bob, timings)).scan_servers_once();
  ASSERT_TRUE(wait_until([&] { return server_.count(Endpoint::Wait) >= 1; }));
  // The thread must leave the synced set, and the single Wait count shows no second poll was
  // started after the lock.
  lock_session(bob.app());
  EXPECT_TRUE(wait_until([&] { return !synced->contains(bob.server_id()); }));
  EXPECT_EQ(server_.count(Endpoint::Wait), 1u);
}

// Bob does not know Carol, so Carol's message holds her as a sender waiting for confirmation.
TEST_F(PermanentConnection, AHeldSenderIsDownloadedOnceAndDelaysNoOtherMessage) {
  TestUser alice(FixtureKey::Alice, connection());
  TestUser carol(FixtureKey::Carol, connection());
  TestUser bob(FixtureKey::Bob, connection());
  alice.know(FixtureKey::Bob);
  bob.know(FixtureKey::Alice);
  carol.know(FixtureKey::Bob);
  send_to(carol, FixtureKey::Bob, "Bonjour, je suis Carol");

  auto context = context_for(bob);
  auto pauses = std::make_shared<ChosenPauses>();
  // Logs every pause the thread picks after a synchronisation, from the server's thread.
  context.pause_chosen = [pauses](const std::string&, std::chrono::milliseconds pause) { pauses->add(pause); };
  PermanentConnectionLoop(context).scan_servers_once();
  ASSERT_TRUE(
      wait_until([&] { return window.home_sync_report().contains(QStringLiteral("1 confirmation(s) en attente")); }));
  // Unanswered, the held message keeps every long poll answering at once;
  // the synchronisations that follow download nothing and keep the usual pause.
  ASSERT_TRUE(wait_until([&] { return pauses->copy().size() >= 5; }));
  // Five or more synchronisations, yet the held message was downloaded once.
  EXPECT_EQ(server_.count(Endpoint::Download), 1u);
  EXPECT_EQ(list_pending_confirmations(bob.app(), bob.server_id()).size(), 1u);
  ASSERT_EQ(server_.messages().size(), 1u);
  // The held message stays on the server unacknowledged, so every Wait reports it waiting.
  EXPECT_FALSE(server_.messages()[0].acknowledged);

  // A new message from a known sender comes in at the next cycle.
  send_to(alice, FixtureKey::Bob, "Bonjour Bob");
  // Alice is known, so her message becomes a thread at the next cycle even though Carol's is still
  // held.
  ASSERT_TRUE(wait_until([&] {
    auto threads = list_server_threads(bob.app(), bob.server_id());
    return threads && threads->size() == 1;
  }));
  // The one extra download is Alice's message; Carol's is not fetched again.
  EXPECT_EQ(server_.count(Endpoint::Download), 2u);
  EXPECT_EQ(list_pending_confirmations(bob.app(), bob.server_id()).size(), 1u);
  // 50 ms is quick()'s pause_after_sync: neither the held message nor the repeats raised any
  // pause.
  for (auto pause : pauses->copy()) EXPECT_EQ(pause, 50ms);
}

TEST_F(PermanentConnection, AServerAnsweringEveryLongPollAtOnceIsPolledNoFasterThanTheLeastInterval) {
  // A second server whose Wait answers at once, so only the thread's own least interval spaces the
  // polls.
  LoopbackServer at_once({.wait_answers_at_once = true});
  at_once.add_account(*wire::id_from_uuid_text(user_id_of(FixtureKey::Bob)),
                      velnari_test_support::fixture_key_pem(FixtureKey::Bob));
  wait_until_serving(at_once);
  // Bob's data points at this server, not the fixture's; the fixture's TearDown still waits for
  // his id.
  TestUser bob(FixtureKey::Bob, http_connection(at_once.base_url(), {at_once.pin()}));
  auto context = context_for(bob);
  auto polls = std::make_shared<std::vector<std::chrono::steady_clock::time_point>>();
  auto polls_lock = std::make_shared<std::mutex>();
  // Stamps the start of each long poll on a steady clock, under a lock because the thread appends
  // while the test reads.
  context.poll_started = [polls, polls_lock](const std::string&) {
    std::lock_guard guard(*polls_lock);
    polls->push_back(std::chrono::steady_clock::now());
  };
  PermanentConnectionLoop(context).scan_servers_once();
  ASSERT_TRUE(wait_until([&] { return at_once.count(Endpoint::Wait) >= 4; }));
  // The thread is stopped before reading the stamps, so the vector no longer grows during the
  // checks.
  on->store(false);
  ASSERT_TRUE(wait_until([&] { return !synced->contains(bob.server_id()); }));
  std::lock_guard guard(*polls_lock);
  ASSERT_GE(polls->size(), 4u);
  // Every gap between two polls must be at least quick()'s 200 ms.
  for (std::size_t i = 1; i < polls->size(); ++i)
    EXPECT_GE((*polls)[i] - (*polls)[i - 1], quick().least_between_polls) << i;
  // Nothing was waiting: no synchronisation.
  EXPECT_EQ(at_once.count(Endpoint::List), 0u);
}

// What a server's thread did, with the moment of each step.
class Timeline {
 public:
  using Clock = std::chrono::steady_clock;
  // Both logs are filled from the server's thread and read from the test's, so each access takes
  // the lock.
  void poll() {
    std::lock_guard guard(lock_);
    polls_.push_back(Clock::now());
  }
  void pause(std::chrono::milliseconds pause) {
    std::lock_guard guard(lock_);
    pauses_.emplace_back(Clock::now(), pause);
  }
  // Returns a copy so callers can search it without holding the lock.
  std::vector<Clock::time_point> polls() const {
    std::lock_guard guard(lock_);
    return polls_;
  }
  std::vector<std::pair<Clock::time_point, std::chrono::milliseconds>> pauses() const {
    std::lock_guard guard(lock_);
    return pauses_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<Clock::time_point> polls_;
  std::vector<std::pair<Clock::time_point, std::chrono::milliseconds>> pauses_;
};

// Bob's thread on the server, whose bound's clock reads `jump` later once the
// first listing is made; every pause it chooses is in the timeline.
std::shared_ptr<Timeline> start_with_clock_jump(PermanentConnectionContext context, const LoopbackServer& server,
                                                std::chrono::seconds jump) {
  // Listings made before the thread starts, so only this thread's first listing makes the clock
  // jump. The clock reads the server by reference, so the server must outlive the thread.
  const std::size_t listings = server.count(Endpoint::List);
  context.sync_clock = [&server, listings, jump] {
    // Before the first new listing the clock is true; after it, every reading is `jump` ahead. A
    // synchronisation that began before the jump sees that much time spent, and later ones see the
    // offset in both readings and measure their true length.
    return std::chrono::steady_clock::now() + (server.count(Endpoint::List) > listings ? jump : 0s);
  };
  auto timeline = std::make_shared<Timeline>();
  context.poll_started = [timeline](const std::string&) { timeline->poll(); };
  context.pause_chosen = [timeline](const std::string&, std::chrono::milliseconds pause) { timeline->pause(pause); };
  PermanentConnectionLoop(context).scan_servers_once();
  // Returns at once; the thread keeps appending to the timeline while the test waits on it.
  return timeline;
}

// The first long poll after `pause` began at least the pause after it was chosen.
void expect_next_poll_after(const Timeline& timeline,
                            std::pair<Timeline::Clock::time_point, std::chrono::milliseconds> pause) {
  // Finds the first poll stamped strictly after the pause was chosen, or nothing yet.
  auto after = [&] {
    const auto polls = timeline.polls();
    const auto next = std::ranges::find_if(polls, [&](auto at) { return at > pause.first; });
    return next == polls.end() ? std::optional<Timeline::Clock::time_point>() : *next;
  };
  ASSERT_TRUE(wait_until([&] { return after().has_value(); }));
  // The gap between choosing the pause and that poll must cover the whole pause.
  EXPECT_GE(*after() - pause.first, pause.second);
}

// A synchronisation that held the operation lock for the whole bound (cut by
// it) or for most of it (a server answering each request in 28 s ends uncut
// after 112 s of the 120) would hold it again a moment later: the thread waits
// as after a failed long poll first, then takes the rest.
TEST_F(PermanentConnection, ASynchronisationThatHeldTheLockLongIsFollowedByThePauseOfAFailedWait) {
  struct Case {
    const char* name;
    std::chrono::seconds clock_jump;  // on the bound's clock, once the first listing is made
    bool cut;
  };
  // 10 min exceeds the bound and cuts the synchronisation; 112 s ends uncut but still held the
  // lock for most of it.
  const Case cases[] = {{"cut by the bound", 10min, true}, {"ended uncut after 112 s", 112s, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestUser alice(FixtureKey::Alice, connection());
    TestUser bob(FixtureKey::Bob, connection());
    alice.know(FixtureKey::Bob);
    bob.know(FixtureKey::Alice);
    send_to(alice, FixtureKey::Bob, "Bonjour Bob");
    // Cleared so the report check below sees only this case's line.
    window.set_home_sync_report({});
    // Turned back on, since the previous case turns it off.
    on->store(true);
    const std::size_t downloads = server_.count(Endpoint::Download);

    auto timings = quick();
    // 600 ms differs from the 50 ms sync pause, so pauses[0] shows which kind was chosen.
    timings.pause_after_failed_wait = 600ms;
    const auto timeline = start_with_clock_jump(context_for(bob, timings), server_, c.clock_jump);
    // The cut synchronisation took nothing: the message comes with the next one.
    const std::size_t syncs = c.cut ? 2 : 1;
    ASSERT_TRUE(wait_until([&] {
      return window.home_sync_report().contains(QStringLiteral("1 nouveau(x) message(s)")) &&
             timeline->pauses().size() >= syncs;
    })) << window.home_sync_report().toStdString();
    // A cut synchronisation is followed by a normal one, and the report must not contain "arrêt".
    EXPECT_FALSE(window.home_sync_report().contains(QStringLiteral("arrêt")))
        << window.home_sync_report().toStdString();
    const auto pauses = timeline->pauses();
    EXPECT_EQ(pauses[0].second, timings.pause_after_failed_wait);
    if (c.cut) {
      // The second synchronisation measures its true length, since both its clock readings already
      // carry the jump, and so keeps the usual pause.
      EXPECT_EQ(pauses[1].second, timings.pause_after_sync);
    }
    // Exactly one download of Alice's message, whichever synchronisation made it.
    EXPECT_EQ(server_.count(Endpoint::Download) - downloads, 1u);
    expect_next_poll_after(*timeline, pauses[0]);
    on->store(false);
    ASSERT_TRUE(wait_until([&] { return !synced->contains(bob.server_id()); }));
    // Cleared between cases so the next Bob's polls are not held by anything left from this one.
    server_.clear_script();
  }
}

TEST(PermanentConnectionPause, AfterASynchronisation) {
  // Default timings; the table relies on their values.
  const PermanentConnectionTimings timings;
  const SyncReport held_again{.label = "Bureau"};
  const SyncReport transfer_error{.transfer_errors = 1};
  const SyncReport new_message{.new_messages = 1, .transfer_errors = 1};
  // The stopped_at status is built from kSyncTimeLimitText, the text of a synchronisation cut by
  // its time bound.
  const SyncReport cut{.stopped_at = ConnectionStatus::other(std::string(kSyncTimeLimitText))};
  const SyncReport cut_after_a_message{.stopped_at = cut.stopped_at, .new_messages = 1};
  struct Case {
    std::chrono::milliseconds last;
    SyncReport report;
    std::chrono::steady_clock::duration lock_held;
    std::chrono::milliseconds next;
  };
  // A transfer error doubles the last pause and caps it at 30 s: 1 s→2 s, 2 s→4 s, 16 s→30 s, 30
  // s→30 s, and 0 s gives 2 s. A new message or a held sender brings it back to 1 s, even after 30
  // s or with a transfer error. A cut, or the lock held for 112 s or 30 s + 1 ms, gives 30 s,
  // while exactly 30 s gives 1 s.
  const Case cases[] = {
      {1s, new_message, 2s, 1s},
      {1s, transfer_error, 2s, 2s},
      {2s, transfer_error, 2s, 4s},
      {16s, transfer_error, 2s, 30s},
      {30s, transfer_error, 2s, 30s},
      {30s, new_message, 2s, 1s},
      {0s, transfer_error, 2s, 2s},
      {16s, held_again, 2s, 1s},
      {1s, cut, 120s, 30s},
      {16s, cut_after_a_message, 120s, 30s},
      // A server answering each request just under its time-out holds the lock
      // most of the bound without being cut.
      {1s, new_message, 112s, 30s},
      {1s, new_message, 30s, 1s},
      {1s, new_message, 30s + 1ms, 30s},
  };
  for (const Case& c : cases) {
    // The trace names the last pause, the time the lock was held and the report's text.
    SCOPED_TRACE(testing::Message() << c.last.count() << " ms, held "
                                    << std::chrono::duration_cast<std::chrono::milliseconds>(c.lock_held).count()
                                    << " ms, " << format_sync_report(c.report));
    EXPECT_EQ(pause_after_sync(c.last, c.report, c.lock_held, timings), c.next);
  }
}

TEST(PermanentConnectionPause, WhatIsDownloadedAgainForNothing) {
  struct Case {
    const char* name;
    SyncReport report;
    bool comes_back;
  };
  // Dropped files, damaged sender documents and transfer errors alone come back; anything new,
  // acknowledged, refused, updated or first held does not, nor does an empty report.
  const Case cases[] = {
      {"a new message", {.new_messages = 1}, false},
      {"a message already stored, acknowledged now", {.already_known = 1}, false},
      {"a refused file", {.refused_files = 1}, false},
      {"updated statuses", {.updated_statuses = 1}, false},
      {"a sender held for the first time", {.downloaded = 1, .pending_confirmations = 1}, false},
      {"only messages already held or set aside", {.oversized_files = 1, .held_over_limit = 1}, false},
      {"a file left for a local reason", {.downloaded = 1, .dropped_files = 1}, true},
      {"a sender document that no longer verifies", {.downloaded = 1, .damaged_sender_documents = 1}, true},
      {"a transfer error", {.transfer_errors = 1}, true},
      {"a transfer error and a new message", {.new_messages = 1, .transfer_errors = 1}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(downloads_only_what_comes_back(c.report), c.comes_back);
  }
}

}  // namespace
}  // namespace reraderavi::app
