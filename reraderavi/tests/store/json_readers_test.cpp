/*
 * Checks that every JSON reader in the application accepts a valid sample text, with or without
 * surrounding whitespace, and refuses it once a byte-order mark comes before it. The readers cover
 * stores, documents and protocol answers. One table pairs a reader's label with a valid sample and
 * a predicate that calls that reader, and one loop runs the three checks on every row. The
 * preferences reader reads from disk, so it is reached through a temporary folder. A second test
 * shows that this loader falls back to its defaults rather than failing when the mark is present.
 */
#include "reraderavi/documents/documents.hpp"
#include "reraderavi/store/conversations/conversation_records.hpp"
#include "reraderavi/store/conversations/message.hpp"
#include "reraderavi/store/outbox/outbox.hpp"
#include "reraderavi/store/preferences.hpp"
#include "reraderavi/store/servers/server.hpp"
#include "reraderavi_protocole/server_info.hpp"
#include "reraderavi_protocole/wire/connection.hpp"
#include "reraderavi_protocole/wire/types.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace reraderavi {
namespace {

using velnari_commun::as_bytes;

// Prepended to otherwise valid samples; as a string_view it must be copied into a std::string
// before it can be concatenated with them.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Writes the text into a fresh temporary folder under the preferences file name and loads it from
// there, so this file-based loader can be driven by a string like the other readers.
Preferences load_preferences_text(std::string_view text) {
  velnari_test_support::TempDir dir;
  velnari_test_support::write_file(dir / kPreferencesFileName, text);
  return load_preferences(dir.path());
}

// Every reader of the application, documents, stores and server answers alike,
// goes through the one strict entry point: a text it reads is refused once a
// byte-order mark comes before it, where the JSON library alone would skip it.
TEST(StrictEntryPoint, EveryReaderRefusesALeadingByteOrderMark) {
  // reader only labels a failing row; text is a sample the reader must accept; reads returns true
  // only when that reader succeeds on the text it is given.
  struct Case {
    const char* reader;
    std::string text;
    std::function<bool(std::string_view)> reads;
  };
  const Case cases[] = {
      {"preferences.json", R"({"theme":2,"permanent_connection":true})",
       [](std::string_view t) {
         // Compared against the exact expected values because load_preferences returns defaults
         // instead of an error, so there is no has_value to test.
         return load_preferences_text(t) == Preferences{2, true};
       }},
      {"servers list", R"({"servers":[]})", [](std::string_view t) { return parse_servers_file(t).has_value(); }},
      {"outbox index", R"({"entries":[]})", [](std::string_view t) { return read_outbox_index(t).has_value(); }},
      {"conversation metadata", R"({"threads":[]})",
       [](std::string_view t) { return read_metadata_file(t).has_value(); }},
      {"conversation thread", R"([["m",true,"c",5]])",
       [](std::string_view t) { return read_stored_messages(t).has_value(); }},
      {"exchanged message", R"(["m","a","b","c","d","e",1,null,"s"])",
       [](std::string_view t) { return read_exchanged_message(t).has_value(); }},
      {"document type", R"({"document_type":"cle_admin"})",
       [](std::string_view t) { return read_document_type_probe(t).has_value(); }},
      {"sender key document",
       R"({"document_type":"cle_message_non_verifiee","identity":{"firstname":"A","lastname":"B"},"key_public":"QQ=="})",
       [](std::string_view t) { return read_from_message_doc(t).has_value(); }},
      {"server answer", R"({"pending":true})",
       [](std::string_view t) { return reraderavi_protocole::wire::read_wait_response(as_bytes(t)).has_value(); }},
      {"server information",
       R"({"document_id":"d","schema_version":1,"document_type":"info_serveur","signature_algorithm":"s",)"
       R"("created_at":1,"version_velnari_rsa_core":"1","version_velnari_rsa_keystore":"1","server_user_id":"u",)"
       R"("date":{"start":0,"end":1},"label_suggested":"l","connection_json":"{}","admin_signature":"a"})",
       [](std::string_view t) { return reraderavi_protocole::parse_server_info(as_bytes(t)).has_value(); }},
      {"connection description", R"({"type":"repertoire_local","chemin":"/partage"})",
       [](std::string_view t) { return reraderavi_protocole::wire::parse_connection_json(t).has_value(); }},
  };
  // Three checks per reader: the plain sample, the sample wrapped in whitespace, and the sample
  // behind the mark.
  for (const auto& c : cases) {
    EXPECT_TRUE(c.reads(c.text)) << c.reader;
    // Leading whitespace must still pass, which shows that the refusal below is aimed at the mark
    // and not at any leading bytes.
    EXPECT_TRUE(c.reads(" \n" + c.text + "\n")) << c.reader;
    EXPECT_FALSE(c.reads(std::string(kByteOrderMark) + c.text)) << c.reader;
  }
}

// An unreadable preferences file means the defaults, as a missing one does.
TEST(StrictEntryPoint, PreferencesAfterAByteOrderMarkAreTheDefaults) {
  // Theme 3 and true would come back if the mark were skipped; getting 0 and false instead shows
  // that the whole file was dropped.
  const Preferences read =
      load_preferences_text(std::string(kByteOrderMark) + R"({"theme":3,"permanent_connection":true})");
  EXPECT_EQ(read.theme, 0u);
  EXPECT_FALSE(read.permanent_connection);
}

}  // namespace
}  // namespace reraderavi
