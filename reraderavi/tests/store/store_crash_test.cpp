// Each store operation is stopped at every rename and every write it makes in
// the data folder, as a power cut would: the operation runs in a child process
// that leaves with _exit at its N-th event (after half the bytes of a write).
// The test then starts the program again on what is left, unlocks as the user
// would and checks that nothing is torn, lost, stored twice or left behind.

#include "reraderavi/session/pending.hpp"
#include "reraderavi/session/sync.hpp"
#include "reraderavi/store/conversations/conversation_store.hpp"
#include "reraderavi/store/ids.hpp"
#include "reraderavi/store/keys/content_key.hpp"

#include "session/session_test_fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// What the child counts and where it stops; armed only in the child.
struct CrashPlan {
  // Set only in the forked child, so the parent's own writes, such as snapshot copies, are never
  // counted as events.
  bool armed = false;
  // Both forms are needed: library calls use the path as given, while readlink on /proc/self/fd
  // gives the resolved path when a symbolic link leads to the folder.
  std::string root;       // the data folder as the library names it, ending in '/'
  std::string real_root;  // the same as /proc/self/fd shows it
  // reached is incremented before the comparison and starts at 1, so a stop_at of 0 is never
  // reached and the operation runs to its end.
  long stop_at = 0;       // 0: count only
  long reached = 0;
  int report_fd = -1;
  // Each event passed without stopping; a full run reports them all so the parent can print the
  // numbered list.
  std::vector<std::string> labels;
};
CrashPlan g_plan;

// Writes with the raw system call so the report does not go through the write() replacement below.
// It loops over partial writes and EINTR and gives up on any other error.
void send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const long n = ::syscall(SYS_write, fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The path relative to the data folder, or none outside it.
std::optional<std::string> in_data_folder(std::string_view path) {
  // Each root ends in '/', so a sibling folder whose name merely starts with the data folder's
  // name does not match.
  for (const std::string& root : {g_plan.root, g_plan.real_root})
    if (path.starts_with(root)) return std::string(path.substr(root.size()));
  return std::nullopt;
}

// Counts one event; at the planned one, leaves half a write on disk and dies.
void crash_point(std::string label, int fd, const void* bytes, std::size_t size) {
  // At the planned event a write first puts half of its bytes on disk, which leaves a torn file.
  // The stop label is reported, then _exit(0) skips destructors and atexit handlers, as a power
  // cut would. Exit status 0 lets the parent tell a planned stop from a crash.
  if (++g_plan.reached == g_plan.stop_at) {
    if (fd >= 0) ::syscall(SYS_write, fd, bytes, size / 2);
    send_all(g_plan.report_fd, "S " + label + "\n");
    ::_exit(0);
  }
  g_plan.labels.push_back(std::move(label));
}

}  // namespace

// The C library's rename() and write(), replaced in this test program only.
extern "C" int rename(const char* from, const char* to) {
  // A rename counts when either side is in the data folder, so moves into or out of it are
  // stopping points too. renameat does the real rename without calling rename() again.
  if (g_plan.armed) {
    auto source = in_data_folder(from);
    auto target = in_data_folder(to);
    if (source || target) crash_point("rename " + source.value_or(from) + " -> " + target.value_or(to), -1, nullptr, 0);
  }
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  // Standard streams and the report pipe are skipped. The only way to learn a descriptor's file
  // here is its /proc/self/fd link.
  if (g_plan.armed && fd > 2 && fd != g_plan.report_fd) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink does not add a terminating zero, so the text is taken by its returned length.
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length > 0) {
      if (auto path = in_data_folder(std::string_view(target, static_cast<std::size_t>(length))))
        crash_point("write " + *path + " (" + std::to_string(size) + " octets)", fd, bytes, size);
    }
  }
  // The real write, made with the raw system call so it does not come back into this replacement.
  return ::syscall(SYS_write, fd, bytes, size);
}

namespace reraderavi {
namespace {

namespace fs = std::filesystem;
using namespace session_test;
using velnari_test_support::list_names;

// Passwords set by the cases that change the app lock or the key; the fixture supplies the old
// ones.
constexpr std::string_view kNewAppPassword = "Carafe.Oblique.Tonnerre.59";
constexpr std::string_view kNewKeyPassword = "Girafe-Violette-Parapluie-27";

// An operation's error text; empty when it succeeded.
using Operation = std::function<std::string()>;

// Filled from the child's report lines: "S label" for the planned stop, "R count", "E label" for
// each event passed, and "F text" for an operation failure.
struct ChildReport {
  bool stopped = false;  // died at the planned event
  std::string stop_label;
  long events = 0;  // of a run to the end
  std::vector<std::string> labels;
  std::string failure;
  std::string abnormal;  // the child did not leave through _exit(0)
};

// Each run happens in a forked child so the test process survives every stop. Flushing stdio
// before the fork keeps buffered output from being written twice.
ChildReport run_in_child(const fs::path& data, long stop_at, const Operation& operation) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {.abnormal = "pipe"};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::alarm(300);
    g_plan.root = data.string() + "/";
    // weakly_canonical resolves symbolic links in the existing part of the path, which matches
    // what /proc/self/fd shows.
    g_plan.real_root = fs::weakly_canonical(data).string() + "/";
    g_plan.stop_at = stop_at;
    g_plan.report_fd = pipe_fds[1];
    g_plan.armed = true;
    // The operation runs on the child's copy of the parent's memory, Scene and AppState included.
    // Nothing it changes in memory reaches the parent, only files.
    std::string failure = operation();
    g_plan.armed = false;
    // A newline in the failure text would split it across report lines.
    std::ranges::replace(failure, '\n', ' ');
    std::string out = "R " + std::to_string(g_plan.reached) + "\n";
    for (const auto& label : g_plan.labels) out += "E " + label + "\n";
    if (!failure.empty()) out += "F " + failure + "\n";
    send_all(pipe_fds[1], out);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  ChildReport report;
  if (pid < 0) {
    ::close(pipe_fds[0]);
    report.abnormal = "fork";
    return report;
  }
  std::string text;
  char buffer[4096];
  // End of file comes only when every write end is closed, which is why the parent closed its own
  // copy before this loop. The child's copy closes when it exits.
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal, the alarm included, or a nonzero status marks the run abnormal; a planned stop exits
  // with 0.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report.abnormal = "état de sortie " + std::to_string(status);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    // Each line is a tag letter, a space, then the text; a line shorter than that is ignored.
    if (line.size() < 2) continue;
    const std::string rest(line.substr(2));
    switch (line[0]) {
      case 'S': report.stopped = true, report.stop_label = rest; break;
      case 'R': report.events = std::stol(rest); break;
      case 'E': report.labels.push_back(rest); break;
      case 'F': report.failure = rest; break;
      default: break;
    }
  }
  return report;
}

// Copies of the folders a run changes, put back before the next run.
class FolderCopies {
 public:
  // keep copies each folder to store_/name/i and put_back copies it back. The index pairs folder i
  // with slot i, so the folder order must stay the same between the two calls.
  explicit FolderCopies(std::vector<fs::path> folders) : folders_(std::move(folders)) {}

  void keep(std::string_view name) {
    for (std::size_t i = 0; i < folders_.size(); ++i) replace(folders_[i], slot(name, i));
  }
  void put_back(std::string_view name) {
    for (std::size_t i = 0; i < folders_.size(); ++i) replace(slot(name, i), folders_[i]);
  }

 private:
  fs::path slot(std::string_view name, std::size_t i) const { return store_ / name / std::to_string(i); }
  // The target is removed first so files created by a run do not survive a restore. copy_symlinks
  // copies links as links instead of following them.
  static void replace(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  std::vector<fs::path> folders_;
  velnari_test_support::TempDir store_;
};

// On failure this records a non-fatal test failure and returns "", so the callers go on.
std::string thread_with(TestUser& user, FixtureKey contact) {
  auto thread = open_contact_thread(user.app(), user.server_id(), member_file_name(contact));
  EXPECT_TRUE(thread.has_value()) << error_text(thread);
  return thread.value_or("");
}

// A send only counts if the outbox entry ends up Sent; being queued is not enough.
void send_to(TestUser& from, FixtureKey to, std::string_view text) {
  auto sent = send_thread_message(from.app(), from.server_id(), thread_with(from, to), text);
  EXPECT_TRUE(sent.has_value() && sent->entry.status == OutboxStatus::Sent) << error_text(sent);
}

// Bob with a server on a shared folder, a thread with Alice holding one message
// of each, and whatever the case adds for its operation.
class Scene {
 public:
  enum class Extra { None, WaitingMessage, HeldSender, SecondServer, KeyToImport };

  // bob_ uses shared_'s path, which works because shared_ is declared before bob_ and so is
  // constructed first.
  explicit Scene(Extra extra) : bob_(FixtureKey::Bob, folder_connection(shared_.path())) {
    // Alice exists only inside the constructor; every case acts as Bob.
    TestUser alice(FixtureKey::Alice, folder_connection(shared_.path()));
    alice.know(FixtureKey::Bob);
    bob_.know(FixtureKey::Alice);
    send_to(alice, FixtureKey::Bob, "un");
    relay(shared_.path(), FixtureKey::Alice, FixtureKey::Bob);
    // After this sync and Bob's reply, the thread holds one message from each side.
    auto synced = sync_server(bob_.app(), bob_.server_id());
    EXPECT_TRUE(synced && synced->new_messages == 1) << error_text(synced);
    thread_ = thread_with(bob_, FixtureKey::Alice);
    send_to(bob_, FixtureKey::Alice, "réponse");

    switch (extra) {
      case Extra::None: break;
      // A second message is relayed but not synced, so the Receive case has exactly one new
      // message to take in.
      case Extra::WaitingMessage:
        send_to(alice, FixtureKey::Bob, "deux");
        relay(shared_.path(), FixtureKey::Alice, FixtureKey::Bob);
        break;
      // Carol knows Bob but Bob is not told about Carol, so her message is held for confirmation:
      // receive(s, 0, 1) in AcceptHeldSender expects it held.
      case Extra::HeldSender: {
        TestUser carol(FixtureKey::Carol, folder_connection(shared_.path()));
        carol.know(FixtureKey::Bob);
        send_to(carol, FixtureKey::Bob, "salut");
        relay(shared_.path(), FixtureKey::Carol, FixtureKey::Bob);
        break;
      }
      // An administrator folder under others_ that describes a second server named "Annexe" on
      // others_/annexe, ready for import_server_folder.
      case Extra::SecondServer:
        fs::create_directories(admin_folder());
        velnari_test_support::write_file(
            admin_folder() / "info.json",
            make_server_info(bob_.user_id(), folder_connection(others_ / "annexe"), "Annexe"));
        velnari_test_support::write_file(admin_folder() / "admin.json", admin_document());
        velnari_test_support::write_file(admin_folder() / "moi.json", member_document(FixtureKey::Bob));
        break;
      // Carol's private key sealed as a PKCS#8 PEM under kNewKeyPassword. value() throws if the
      // conversion fails, which ends the setup.
      case Extra::KeyToImport:
        import_pem_ = std::string(rsa_core::private_key_to_pkcs8_pem(
                                      velnari_test_support::fixture_private_key(FixtureKey::Carol), kNewKeyPassword)
                                      .value()
                                      .view());
        break;
    }
  }

  AppState& app() { return bob_.app(); }
  fs::path data() const { return bob_.data(); }
  const std::string& server_id() const { return bob_.server_id(); }
  const std::string& thread() const { return thread_; }
  fs::path admin_folder() const { return others_ / "admin"; }
  const std::string& import_pem() const { return import_pem_; }
  // The three folders a run can write. FolderCopies depends on this order being the same at every
  // call.
  std::vector<fs::path> changed_folders() const { return {data(), shared_.path(), others_.path()}; }

 private:
  velnari_test_support::TempDir shared_;
  velnari_test_support::TempDir others_;
  TestUser bob_;
  std::string thread_;
  std::string import_pem_;
};

// Empty on success, the formatted error otherwise. The overload below takes a formatter for error
// types other than the session's.
template <class T>
std::string failure_of(const SessionResult<T>& result) {
  return result ? std::string() : fmt_session_error(result.error());
}

template <class T, class E, class Format>
std::string failure_of(const std::expected<T, E>& result, Format format) {
  return result ? std::string() : format(result.error());
}

// Run inside the child's operation, so any writes the unlock makes with the new key password are
// also events where the child can be stopped.
std::string unlock_after(Scene& scene, std::string failure, std::string_view key_password) {
  if (!failure.empty()) return failure;
  return failure_of(unlock_content_key(scene.app(), key_password));
}

// Same: the key is unchanged. Imported: the new key is a known one, so after a restart it must
// equal the key of the full run. Fresh: a generated key, so all that can be checked is that it
// differs from the old one.
enum class NewKey { Same, Imported, Fresh };

struct CrashCase {
  std::string_view name;
  Scene::Extra extra;
  std::function<std::string(Scene&)> operation;
  // The old one first; the user may type any of them after a restart.
  std::vector<std::string_view> app_passwords;
  std::vector<std::string_view> key_passwords;
  NewKey new_key = NewKey::Same;
  // The operation receives a message, so a synchronisation after the restart repeats it.
  bool repeats_receive = false;
};

// Per server label, per contact: the contents of the thread's messages.
using Threads = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// What the program finds after a start on the data folder and the user's unlocking.
struct Seen {
  // Kept alive because follow_up goes on working with the unlocked state.
  std::shared_ptr<AppState> app;
  std::string app_password;
  std::string key_password;
  rsa_core::Fingerprint key{};
  std::vector<Server> servers;
  bool messages_readable = false;  // the key is still the one that sealed them
  Threads threads;
  std::map<std::string, std::vector<OutboxEntry>> outboxes;
};

std::string hex_of(const rsa_core::Fingerprint& fingerprint) { return bytes_to_hex(fingerprint); }

std::vector<std::string> labels_of(const std::vector<Server>& servers) {
  std::vector<std::string> labels;
  for (const auto& s : servers) labels.push_back(s.label);
  return labels;
}

// {"a", "b"} gives "[a, b]", and an empty list gives "[]".
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : ", ") + text;
  return "[" + out + "]";
}

// The user types the passwords from `first` on until one opens; none after it may.
std::string first_to_unlock(const std::vector<std::string_view>& passwords, std::size_t first,
                            const std::function<bool(std::string_view)>& unlock, std::string_view what) {
  std::string opened;
  // The order wraps from first. With two passwords and first = 1, the new one is tried, then the
  // old one. Every password is tried even after one opens, so two passwords opening the same thing
  // are reported.
  for (std::size_t i = 0; i < passwords.size(); ++i) {
    const std::string_view password = passwords[(first + i) % passwords.size()];
    const bool ok = unlock(password);
    if (ok && !opened.empty()) ADD_FAILURE() << what << " : « " << opened << " » et « " << password << " » ouvrent";
    if (ok && opened.empty()) opened = password;
  }
  if (opened.empty()) ADD_FAILURE() << what << " : aucun mot de passe n'ouvre";
  return opened;
}

std::string describe(const Threads& threads) {
  std::string out;
  for (const auto& [label, contacts] : threads)
    for (const auto& [contact, contents] : contacts) out += " " + label + "/" + contact + joined(contents);
  return out;
}

// A name starting ".velnari-aes-tmp-", or a hidden name that contains ".tmp-".
bool is_temporary_name(std::string_view name) {
  return name.starts_with(".velnari-aes-tmp-") || (name.starts_with('.') && name.find(".tmp-") != std::string::npos);
}

// Temporary files of interrupted writes, and whatever sits in a staging or
// incoming folder; with `any_hidden`, every hidden file as well.
void expect_nothing_left(const fs::path& data, bool any_hidden, std::string_view when) {
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    const std::string name = entry.path().filename().string();
    const std::string parent = entry.path().parent_path().filename().string();
    const std::string relative = fs::relative(entry.path(), data).string();
    // Staged means directly inside a folder named incoming, or inside a tmp folder whose parent is
    // named reraderavi.
    const bool staged = parent == "incoming" ||
                        (parent == "tmp" && entry.path().parent_path().parent_path().filename() == "reraderavi");
    // At start only temporary and staged names fail. After unlocking, every hidden name fails as
    // well.
    if (is_temporary_name(name) || staged || (any_hidden && name.starts_with('.')))
      ADD_FAILURE() << "reste " << when << " : " << relative;
  }
}

bool parses_as_json(const fs::path& file) {
  auto text = velnari_commun::read_whole_file(file);
  // Parsing without exceptions: an invalid document comes back discarded, and an unreadable file
  // also counts as not JSON.
  return text && !nlohmann::json::parse(*text, nullptr, false).is_discarded();
}

// identity.json and the directory documents of each listed server, and no
// folder of a server the list does not hold.
void expect_server_files(const fs::path& data, const std::vector<Server>& servers) {
  // The listed ids are collected first, so any leftover folder in servers/ without a list entry
  // can be reported after the loop.
  std::set<std::string> listed;
  for (const Server& server : servers) {
    listed.insert(server.server_id);
    // Dereferencing server_dir assumes each listed id is well formed.
    EXPECT_TRUE(parses_as_json(*server_dir(data, server.server_id) / kIdentityFileName))
        << server.label << " : identity.json absent ou illisible";
    for (const auto& name : list_names(directory_path(data, server.server_id).value()))
      EXPECT_TRUE(parses_as_json(directory_path(data, server.server_id).value() / name))
          << server.label << " : document de l'annuaire illisible : " << name;
    auto listing = list_directory(data, server.server_id);
    EXPECT_TRUE(listing.has_value()) << server.label << " : " << format_directory_error(listing.error());
  }
  for (const auto& name : list_names(data / kServersFolder))
    EXPECT_TRUE(listed.contains(name)) << "dossier d'un serveur absent de la liste : servers/" << name;
}

struct ServerMessages {
  std::map<std::string, std::vector<std::string>> contents;  // per contact
  std::map<std::string, std::string> from_me;                // message_id -> content
};

// Every thread of the list and every thread file on disk opens; no message_id twice.
ServerMessages read_messages(AppState& app, const Server& server, const UnlockedKey& key) {
  // Message ids must be unique across all threads of a server. Contents are sorted per contact so
  // compare can use binary_search.
  ServerMessages read;
  auto threads = list_server_threads(app, server.server_id);
  if (!threads) {
    ADD_FAILURE() << server.label << " : metadata.enc : " << error_text(threads);
    return read;
  }
  std::set<std::string> ids;
  for (const ThreadSummary& thread : *threads) {
    auto messages = load_thread_messages(app, server.server_id, thread.id);
    EXPECT_TRUE(messages.has_value()) << server.label << " : fil " << thread.id << " : " << error_text(messages);
    // The contact key is the first name and last name joined by a space.
    auto& contents = read.contents[thread.contact_firstname + " " + thread.contact_lastname];
    for (const ThreadMessage& m : messages.value_or(std::vector<ThreadMessage>{})) {
      EXPECT_TRUE(ids.insert(m.message.message_id).second)
          << server.label << " : message enregistré deux fois : « " << m.message.content << " »";
      contents.push_back(m.message.content);
      if (m.message.from_me) read.from_me[m.message.message_id] = m.message.content;
    }
    std::ranges::sort(contents);
  }
  // Every file in the threads folder is also opened directly with the key, which catches a file
  // that metadata.enc does not list.
  const fs::path folder = messages_dir(app.data_dir, server.server_id).value() / "threads";
  for (const auto& name : list_names(folder)) {
    auto messages = load_thread(app.data_dir, server.server_id, key, fs::path(name).stem().string());
    EXPECT_TRUE(messages.has_value()) << server.label << " : fichier de fil illisible : " << name;
  }
  return read;
}

// No entry left Pending; each message the thread shows as the user's own is
// Sent or Failed; a Failed one keeps its sealed file, every sealed file has its
// entry, and a Sent one was deposited.
std::vector<OutboxEntry> read_outbox(const fs::path& data, const Server& server, const ServerMessages& messages) {
  // A missing or unreadable index is one failure, and no entries are returned.
  auto index = load_outbox(data, server.server_id);
  if (!index) {
    ADD_FAILURE() << server.label << " : outbox/index.json : " << format_outbox_error(index.error());
    return {};
  }
  std::set<std::string> local_ids;
  std::size_t sent = 0;
  for (const OutboxEntry& entry : index->entries) {
    local_ids.insert(entry.local_id);
    EXPECT_NE(entry.status, OutboxStatus::Pending)
        << "envoi resté en attente après le redémarrage : " << entry.local_id;
    EXPECT_TRUE(entry.status != OutboxStatus::Failed ||
                fs::exists(outbox_message_path(data, server.server_id, entry.local_id).value()))
        << "envoi échoué sans son fichier scellé : " << entry.local_id;
    if (entry.status == OutboxStatus::Sent) ++sent;
  }
  // Each message the threads show as the user's own must match an outbox entry by message_id, with
  // status Sent or Failed.
  for (const auto& [message_id, content] : messages.from_me) {
    auto entry = std::ranges::find(index->entries, message_id, &OutboxEntry::message_id);
    EXPECT_TRUE(entry != index->entries.end() &&
                (entry->status == OutboxStatus::Sent || entry->status == OutboxStatus::Failed))
        << "message envoyé « " << content << " » ni envoyé ni parmi les échecs";
  }
  // Only .enc files are checked; the stem of each must be the local_id of an index entry.
  for (const auto& name : list_names(outbox_dir(data, server.server_id).value())) {
    const fs::path file(name);
    EXPECT_TRUE(file.extension() != ".enc" || local_ids.contains(file.stem().string()))
        << "fichier scellé sans entrée : outbox/" << name;
  }
  // Sent messages are deposited in tx_<server_user_id> under the shared folder, so that folder
  // must hold at least as many files as there are Sent entries.
  const fs::path deposits = fs::path(server.connection_path.value_or("")) / ("tx_" + server.server_user_id);
  EXPECT_LE(sent, list_names(deposits).size()) << "entrée envoyée sans dépôt";
  return std::move(index->entries);
}

// Read before any unlock rewrites it: a reference on disk names the key that
// content_key.enc holds, since the administrator's folder import trusts it.
void expect_reference_names_the_key_file(const fs::path& data, const std::vector<std::string_view>& key_passwords) {
  // With no reference file there is nothing to check. Every key password that opens
  // content_key.enc must give the key whose fingerprint the reference holds.
  const auto reference = load_public_key_reference(data);
  if (!reference) return;
  for (std::string_view password : key_passwords) {
    auto key = load_content_key(data, password);
    if (!key) continue;
    EXPECT_EQ(hex_of(*reference), hex_of(rsa_core::public_key_fingerprint(rsa_core::to_public_key(*key))))
        << "public_key_reference.pem désigne une autre clé que content_key.enc";
  }
}

// A new AppState on the data folder, as at a restart. typed_first chooses which app password the
// user types first; key passwords are always tried old first.
std::optional<Seen> look(Scene& scene, const CrashCase& c, std::size_t typed_first) {
  const fs::path data = scene.data();
  Seen seen;
  seen.app = new_app_state(data);
  AppState& app = *seen.app;
  expect_nothing_left(data, false, "au démarrage");

  seen.app_password = first_to_unlock(
      c.app_passwords, typed_first, [&](std::string_view p) { return unlock_with_app_password(app, p).has_value(); },
      "mot de passe applicatif");
  // Empty means no password opened, and first_to_unlock has already recorded the failure.
  if (seen.app_password.empty()) return std::nullopt;
  auto servers = list_servers(app);
  if (!servers) {
    ADD_FAILURE() << "liste des serveurs sous « " << seen.app_password << " » : " << error_text(servers);
    return std::nullopt;
  }
  seen.servers = std::move(*servers);

  expect_reference_names_the_key_file(data, c.key_passwords);
  seen.key_password = first_to_unlock(
      c.key_passwords, 0, [&](std::string_view p) { return unlock_content_key(app, p).has_value(); }, "clé");
  // Fails when no key password opened; the server and message checks are then skipped.
  auto key = require_content_key(app);
  if (!key) return std::nullopt;
  seen.key = (*key)->fingerprint();
  const auto reference = load_public_key_reference(data);
  // "(aucune)" never equals a hex fingerprint, so a missing reference file fails here.
  EXPECT_EQ(reference ? hex_of(*reference) : "(aucune)", hex_of(seen.key))
      << "public_key_reference.pem ne désigne pas la clé de content_key.enc";
  const auto old_key = velnari_test_support::fixture_fingerprint(FixtureKey::Bob);
  // public_key.json must be present exactly when the key is still Bob's fixture key: gone if the
  // key was replaced, kept if it was not.
  EXPECT_TRUE(seen.key == old_key || !fs::exists(content_key_dir(data) / kPublicKeyDocumentFile))
      << "public_key.json de la clé remplacée toujours là";
  // A change stopped before its new key file leaves the key with its names.
  EXPECT_TRUE(seen.key != old_key || fs::exists(content_key_dir(data) / kPublicKeyDocumentFile))
      << "public_key.json de la clé gardée perdu";
  expect_nothing_left(data, true, "après le déverrouillage");
  expect_server_files(data, seen.servers);

  // The thread and outbox checks need Bob's original key. After a stopped key creation or import
  // that went through, they are skipped.
  seen.messages_readable = seen.key == old_key;
  if (!seen.messages_readable) return seen;
  for (const Server& server : seen.servers) {
    ServerMessages messages = read_messages(app, server, **key);
    seen.outboxes[server.label] = read_outbox(data, server, messages);
    seen.threads[server.label] = std::move(messages.contents);
  }
  return seen;
}

// Each file is old or new: the server list, the key, and every message kept.
void compare(const CrashCase& c, const Seen& before, const Seen& after, const Seen& now) {
  const auto labels = labels_of(now.servers);
  // The list must be all of the old one or all of the new one, never a mix. A label that was there
  // before must keep its server id.
  EXPECT_TRUE(labels == labels_of(before.servers) || labels == labels_of(after.servers))
      << "liste des serveurs " << joined(labels) << " ni l'ancienne ni la nouvelle";
  for (const Server& server : now.servers)
    for (const Server& old : before.servers)
      EXPECT_TRUE(server.label != old.label || server.server_id == old.server_id) << server.label;

  // Opened with the old password: same key as before. Otherwise, for a fresh key, a key other than
  // the old one; for the other cases, the key of the full run.
  if (now.key_password == before.key_password) {
    EXPECT_EQ(hex_of(now.key), hex_of(before.key)) << "l'ancien mot de passe ouvre une autre clé";
  } else if (c.new_key == NewKey::Fresh) {
    EXPECT_NE(hex_of(now.key), hex_of(before.key)) << "le nouveau mot de passe ouvre l'ancienne clé";
  } else {
    EXPECT_EQ(hex_of(now.key), hex_of(after.key)) << "le nouveau mot de passe ouvre une autre clé";
  }

  if (!now.messages_readable) return;
  // Every message seen before must still be there, and every message now must appear before or
  // after the full run, in the same server and contact.
  for (const auto& [label, contacts] : now.threads) {
    auto old = before.threads.find(label);
    if (old != before.threads.end()) {
      for (const auto& [contact, contents] : old->second) {
        auto kept = contacts.find(contact);
        for (const auto& content : contents)
          EXPECT_TRUE(kept != contacts.end() && std::ranges::binary_search(kept->second, content))
              << label << " / " << contact << " : message perdu « " << content << " »";
      }
    }
    for (const auto& [contact, contents] : contacts) {
      for (const auto& content : contents) {
        bool known = false;
        for (const Threads* source : {&before.threads, &after.threads}) {
          auto server = source->find(label);
          if (server == source->end()) continue;
          auto thread = server->second.find(contact);
          known = known || (thread != server->second.end() && std::ranges::binary_search(thread->second, content));
        }
        EXPECT_TRUE(known) << label << " / " << contact << " : message inattendu « " << content << " »";
      }
    }
  }
  // Every outbox entry present before must still be in the index, matched by local_id.
  for (const auto& [label, entries] : before.outboxes) {
    auto now_entries = now.outboxes.find(label);
    if (now_entries == now.outboxes.end()) continue;
    for (const OutboxEntry& entry : entries)
      EXPECT_TRUE(std::ranges::find(now_entries->second, entry.local_id, &OutboxEntry::local_id) !=
                  now_entries->second.end())
          << label << " : entrée de la file d'attente perdue : " << entry.local_id;
  }
}

// What the user does next: retries the failed sends, synchronises and accepts
// any held sender. Every message then appears once, and a repeated receive
// gives what the uninterrupted operation gave.
void follow_up(const CrashCase& c, const Seen& after, const Seen& now) {
  // Nothing to do when the messages cannot be read with the current key.
  if (!now.messages_readable) return;
  AppState& app = *now.app;
  Threads threads;
  for (const Server& server : now.servers) {
    // at() holds because look records an outbox for each listed server whenever the messages are
    // readable.
    for (const OutboxEntry& entry : now.outboxes.at(server.label)) {
      if (entry.status != OutboxStatus::Failed) continue;
      auto retried = retry_failed_send(app, server.server_id, entry.local_id);
      EXPECT_TRUE(retried && retried->entry.status == OutboxStatus::Sent) << "nouvel essai : " << error_text(retried);
    }
    auto synced = sync_server(app, server.server_id);
    // A sync that stops partway also fails the check.
    EXPECT_TRUE(synced && !synced->stopped_at) << "synchronisation : " << error_text(synced);
    for (const auto& pending : list_pending_confirmations(app, server.server_id)) {
      auto accepted = accept_pending_sender(app, server.server_id, pending.message_id);
      EXPECT_TRUE(accepted.has_value()) << "acceptation : " << error_text(accepted);
    }
    // After the sync, nothing must remain in rx_<server_user_id>: every incoming file is taken in
    // and removed.
    const fs::path waiting = fs::path(server.connection_path.value_or("")) / ("rx_" + server.server_user_id);
    EXPECT_EQ(list_names(waiting), std::vector<std::string>{}) << "fichiers non acquittés";
    auto key = require_content_key(app);
    threads[server.label] = read_messages(app, server, **key).contents;
  }
  // For a receiving case, the stopped run plus this follow-up must end with the same threads as
  // the run that was not stopped.
  EXPECT_TRUE(!c.repeats_receive || threads == after.threads)
      << "après la réception répétée :" << describe(threads) << " au lieu de" << describe(after.threads);
}

// Lets gtest print a case by its name.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class StoreCrash : public ::testing::TestWithParam<CrashCase> {};

// Flow: build the scene and keep a snapshot. Look at the state before. Restore, run the operation
// to its end while counting events, and look at the state after. Then, for each event n, restore,
// stop the child at n, and look from each app password typed first.
TEST_P(StoreCrash, EveryStopLeavesWhatTheNextStartRecovers) {
  const CrashCase& c = GetParam();
  Scene scene(c.extra);
  ASSERT_FALSE(HasFailure()) << "préparation";
  const Operation operation = [&] { return c.operation(scene); };
  FolderCopies copies(scene.changed_folders());
  copies.keep("prepared");

  auto before = look(scene, c, 0);
  ASSERT_TRUE(before.has_value());
  // Restored because look unlocks, which may write to the data folder.
  copies.put_back("prepared");
  const ChildReport whole = run_in_child(scene.data(), 0, operation);
  ASSERT_EQ(whole.abnormal, "");
  ASSERT_EQ(whole.failure, "");
  ASSERT_GT(whole.events, 0);
  auto after = look(scene, c, 0);
  ASSERT_TRUE(after.has_value());
  ASSERT_FALSE(HasFailure()) << "l'opération menée à son terme";
  RecordProperty("events", static_cast<int>(whole.events));
  std::cout << c.name << " : " << whole.events << " écritures et renommages ; avant :" << describe(before->threads)
            << " ; après :" << describe(after->threads) << "\n";
  for (std::size_t i = 0; i < whole.labels.size(); ++i) std::cout << "  " << i + 1 << ". " << whole.labels[i] << "\n";

  for (long n = 1; n <= whole.events; ++n) {
    copies.put_back("prepared");
    // Every n up to the full run's count must be reached. If the run finishes sooner, the events
    // differ from one run to the next, and that is reported.
    const ChildReport stopped = run_in_child(scene.data(), n, operation);
    SCOPED_TRACE("arrêt à l'événement " + std::to_string(n) + "/" + std::to_string(whole.events) + " : " +
                 stopped.stop_label);
    ASSERT_EQ(stopped.abnormal, "");
    ASSERT_TRUE(stopped.stopped) << "l'opération a fini après " << stopped.events << " événements";
    // The stopped state is saved only when several app passwords are tried, since each look may
    // change the folders before the next try.
    if (c.app_passwords.size() > 1) copies.keep("stopped");
    for (std::size_t typed = 0; typed < c.app_passwords.size(); ++typed) {
      SCOPED_TRACE("mot de passe tapé d'abord : " + std::string(c.app_passwords[typed]));
      if (typed > 0) copies.put_back("stopped");
      auto now = look(scene, c, typed);
      // nullopt means look has already recorded why it stopped.
      if (!now) continue;
      compare(c, *before, *after, *now);
      follow_up(c, *after, *now);
    }
  }
}

using Extra = Scene::Extra;
const std::vector<std::string_view> kOldAppPassword{kAppPassword};
const std::vector<std::string_view> kBothAppPasswords{kAppPassword, kNewAppPassword};
const std::vector<std::string_view> kOldKeyPassword{kKeyPassword};
const std::vector<std::string_view> kBothKeyPasswords{kKeyPassword, kNewKeyPassword};

// The sync must succeed with exactly these counts of new and held messages; otherwise its report
// becomes the failure text.
std::string receive(Scene& scene, std::uint32_t expected_new, std::uint32_t expected_held) {
  auto synced = sync_server(scene.app(), scene.server_id());
  if (!synced) return failure_of(synced);
  if (synced->new_messages != expected_new || synced->pending_confirmations != expected_held)
    return format_sync_report(*synced);
  return {};
}

const CrashCase kCases[] = {
    {"PasswordChange", Extra::None,
     [](Scene& s) { return failure_of(reencrypt_app_lock(s.app(), kAppPassword, kNewAppPassword, kNewAppPassword)); },
     kBothAppPasswords, kOldKeyPassword},
    {"KeyCreation", Extra::None,
     [](Scene& s) {
       return unlock_after(
           s, failure_of(create_content_key(s.data(), kNewKeyPassword, kNewKeyPassword), format_content_key_error),
           kNewKeyPassword);
     },
     kOldAppPassword, kBothKeyPasswords, NewKey::Fresh},
    {"KeyImport", Extra::KeyToImport,
     [](Scene& s) {
       return unlock_after(
           s, failure_of(import_private_key(s.data(), s.import_pem(), kNewKeyPassword), format_content_key_error),
           kNewKeyPassword);
     },
     kOldAppPassword, kBothKeyPasswords, NewKey::Imported},
    {"KeyPasswordChange", Extra::None,
     [](Scene& s) {
       return unlock_after(s,
                           failure_of(change_key_password(s.data(), kKeyPassword, kNewKeyPassword, kNewKeyPassword),
                                      format_content_key_error),
                           kNewKeyPassword);
     },
     kOldAppPassword, kBothKeyPasswords},
    {"ServerImport", Extra::SecondServer,
     [](Scene& s) { return failure_of(import_server_folder(s.app(), s.admin_folder())); }, kOldAppPassword,
     kOldKeyPassword},
    {"ServerRemoval", Extra::None, [](Scene& s) { return failure_of(discard_server(s.app(), s.server_id())); },
     kOldAppPassword, kOldKeyPassword},
    {"Receive", Extra::WaitingMessage, [](Scene& s) { return receive(s, 1, 0); }, kOldAppPassword, kOldKeyPassword,
     NewKey::Same, true},
    {"Send", Extra::None,
     [](Scene& s) {
       // A message that ends up queued instead of Sent counts as a failure.
       auto sent = send_thread_message(s.app(), s.server_id(), s.thread(), "trois");
       if (sent && sent->entry.status != OutboxStatus::Sent) return std::string("non envoyé");
       return failure_of(sent);
     },
     kOldAppPassword, kOldKeyPassword},
    {"AcceptHeldSender", Extra::HeldSender,
     [](Scene& s) {
       // Carol's message must first arrive as held (0 new, 1 held); only then can it be accepted.
       if (auto held = receive(s, 0, 1); !held.empty()) return held;
       const auto pending = list_pending_confirmations(s.app(), s.server_id());
       if (pending.size() != 1) return std::string("aucune confirmation en attente");
       return failure_of(accept_pending_sender(s.app(), s.server_id(), pending[0].message_id));
     },
     kOldAppPassword, kOldKeyPassword, NewKey::Same, true},
};

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Operations, StoreCrash, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CrashCase>& tested) {
                           return std::string(tested.param.name);
                         });

}  // namespace
}  // namespace reraderavi
