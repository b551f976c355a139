// The exchange of the HTTPS scenario, through a server that is a shared
// folder: each person writes into "tx_<own account>" and reads
// "rx_<own account>"; the test carries the files from one side's tx_ folder
// to the other side's rx_ folder, as whatever links the two folders would.
// Everything else goes through the pages: first run, key, signature request,
// the server added from the administrator's folder, the contact imported, the
// message sent, the held sender accepted, the answer, lock and unlock. No
// delivery state is tracked through a folder: no bubble shows one.

#include "user_fixture.hpp"

#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;
using testing_support::Administrator;
using testing_support::ConfigFolder;
using testing_support::Person;
using testing_support::ScenarioUser;

const QString kText = QStringLiteral("Bonjour Julien, le dossier « Budget 2027 » est dans le partage. <i>Urgent</i>");
const QString kAnswer = QStringLiteral("Merci Camille, c'est noté.");
const QString kLabel = QStringLiteral("Partage");

// The .enc files directly in `folder`, by name; none when it does not exist.
std::vector<fs::path> sealed_files(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file() && entry.path().extension() == ".enc") found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

class FolderExchange {
 public:
  FolderExchange() : alice(testing_support::camille()), bob(testing_support::julien()) {}

  ConfigFolder config;
  velnari_test_support::TempDir shared;
  Administrator admin;
  ScenarioUser alice;
  ScenarioUser bob;

  fs::path outgoing(const ScenarioUser& user) const { return shared / ("tx_" + user.person().server_user_id); }
  fs::path incoming(const ScenarioUser& user) const { return shared / ("rx_" + user.person().server_user_id); }

  // First run, key, request, the administrator's answer for the shared
  // folder, the server added.
  void set_up(ScenarioUser& user) {
    ASSERT_NO_FATAL_FAILURE(user.first_run());
    ASSERT_NO_FATAL_FAILURE(user.create_key());
    const fs::path request = user.export_signature_request();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const std::string connection =
        nlohmann::json{{"type", "repertoire_local"}, {"chemin", shared.path().string()}}.dump();
    Administrator::Answer answer =
        admin.answer_request(request, user.person().server_user_id, connection, kLabel.toStdString());
    (&user == &alice ? alice_answer : bob_answer) = answer;
    ASSERT_NO_FATAL_FAILURE(user.add_server(answer.folder));
    EXPECT_EQ(user.server_label(), kLabel);
  }

  // Moves every sealed file of `from`'s outgoing folder into `to`'s incoming
  // folder; answers how many it moved.
  std::size_t carry(const ScenarioUser& from, const ScenarioUser& to) {
    fs::create_directories(incoming(to));
    std::size_t moved = 0;
    for (const fs::path& file : sealed_files(outgoing(from))) {
      fs::rename(file, incoming(to) / file.filename());
      ++moved;
    }
    return moved;
  }

  Administrator::Answer alice_answer;
  Administrator::Answer bob_answer;
};

// No delivery label: the footer is the time alone.
bool footers_show_no_delivery(ScenarioUser& user) {
  for (const QString& footer : user.thread_footers())
    if (footer.contains(QStringLiteral("—"))) return false;
  return !user.thread_footers().isEmpty();
}

TEST(UserFolderScenario, TwoPeopleExchangeThroughASharedFolder) {
  FolderExchange exchange;
  ScenarioUser& alice = exchange.alice;
  ScenarioUser& bob = exchange.bob;
  ASSERT_NO_FATAL_FAILURE(exchange.set_up(alice));
  ASSERT_NO_FATAL_FAILURE(exchange.set_up(bob));

  // Alice writes: the sealed file lands in her outgoing folder, nowhere else.
  ASSERT_NO_FATAL_FAILURE(alice.open_conversations());
  ASSERT_NO_FATAL_FAILURE(alice.import_contact(exchange.bob_answer.certificate, bob.person()));
  ASSERT_NO_FATAL_FAILURE(alice.discuss_with(bob.person()));
  ASSERT_NO_FATAL_FAILURE(alice.send(kText));
  EXPECT_EQ(alice.thread_texts(), QStringList{kText});
  EXPECT_TRUE(footers_show_no_delivery(alice)) << alice.thread_footers().join(" | ").toStdString();
  EXPECT_EQ(sealed_files(exchange.outgoing(alice)).size(), 1u);
  EXPECT_TRUE(sealed_files(exchange.incoming(bob)).empty());

  // Before the file is carried, Bob's synchronisation finds nothing.
  ASSERT_NO_FATAL_FAILURE(bob.open_conversations());
  ASSERT_NO_FATAL_FAILURE(bob.sync_conversations());
  EXPECT_EQ(bob.window().conversations_sync_report(), kLabel + QStringLiteral(" : rien de nouveau"));
  EXPECT_EQ(bob.ui().find("pending_contacts_panel"), nullptr);
  EXPECT_TRUE(bob.ui().item("conversations_empty_state"));

  // Carried: Bob finds Alice held, accepts her and reads the message; the
  // accepted file is gone from his incoming folder.
  ASSERT_EQ(exchange.carry(alice, bob), 1u);
  ASSERT_NO_FATAL_FAILURE(bob.sync_conversations());
  EXPECT_EQ(bob.window().conversations_sync_report(), kLabel + QStringLiteral(" : 1 confirmation(s) en attente"));
  ASSERT_NO_FATAL_FAILURE(bob.accept_held_sender(alice.person().shown_name(), kText));
  EXPECT_TRUE(sealed_files(exchange.incoming(bob)).empty());
  ASSERT_NO_FATAL_FAILURE(bob.open_thread(alice.person().shown_name()));
  ASSERT_TRUE(bob.ui().wait_until([&] { return bob.thread_texts() == QStringList{kText}; }, "the received message"));
  // The markup of a message is shown as it was typed.
  EXPECT_TRUE(bob.ui().shows_text(kText));

  // Bob answers; carried back, Alice's synchronisation of the thread brings it.
  ASSERT_NO_FATAL_FAILURE(bob.send(kAnswer));
  EXPECT_EQ(bob.thread_texts(), (QStringList{kText, kAnswer}));
  ASSERT_EQ(exchange.carry(bob, alice), 1u);
  ASSERT_NO_FATAL_FAILURE(alice.sync_thread());
  ASSERT_TRUE(alice.ui().wait_until(
      [&] {
        return alice.thread_texts() == QStringList{kText, kAnswer};
      },
      "the answer in Alice's thread"));
  EXPECT_TRUE(footers_show_no_delivery(alice)) << alice.thread_footers().join(" | ").toStdString();
  EXPECT_TRUE(sealed_files(exchange.incoming(alice)).empty());

  // Locked and unlocked, both find their thread as it was.
  for (ScenarioUser* user : {&alice, &bob}) {
    const Person& other = user == &alice ? bob.person() : alice.person();
    ASSERT_NO_FATAL_FAILURE(user->lock());
    EXPECT_FALSE(user->ui().shows_text(kText));
    ASSERT_NO_FATAL_FAILURE(user->unlock());
    ASSERT_NO_FATAL_FAILURE(user->unlock_key_and_open_conversations());
    ASSERT_TRUE(user->ui().wait_until([&] { return user->conversation_names() == QStringList{other.shown_name()}; },
                                      "the thread still listed"));
    ASSERT_NO_FATAL_FAILURE(user->open_thread(other.shown_name()));
    ASSERT_TRUE(user->ui().wait_until(
        [&] {
          return user->thread_texts() == QStringList{kText, kAnswer};
        },
        "both messages still in the thread"));
  }
}

}  // namespace
}  // namespace reraderavi::app
