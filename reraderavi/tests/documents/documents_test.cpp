/*
 * Tests the JSON readers for each document form: the member certificate, the administrator
 * document, the independent user in its directory and own-key forms, the sender key kept from a
 * message, and the type probe. Documents are built as ordered lists of key and raw JSON text, so
 * tests can repeat, drop, rename or replace members. text_of joins each list into one object. The
 * table test runs each text through the reader that Form selects and checks only success or
 * failure. The later tests check decoded values, kept labels and the error message.
 */
#include "reraderavi/documents/documents.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace reraderavi {
namespace {

// Documents are written member by member so that tests can repeat keys and
// give raw values (1.0, 1e3, null) that a JSON writer would never produce.
using Members = std::vector<std::pair<std::string, std::string>>;

// Keys and values are pasted in unescaped, so escapes and invalid text reach the reader as
// written. An empty list gives {}.
std::string text_of(const Members& members) {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += ",";
    out += "\"" + members[i].first + "\":" + members[i].second;
  }
  return out + "}";
}

// The non-ASCII letters make the readers decode UTF-8 in names.
const std::string kIdentity = R"({"firstname":"Élodie","lastname":"Müller"})";
const std::string kDate = R"({"start":1577836800,"end":4102444800})";

// head holds the members that every form except the sender key shares, including labels that some
// readers skip.
Members head() {
  return {{"document_id", "\"d85f18b2-f605-42a3-9072-bbd3731515bb\""},
          {"schema_version", "1"},
          {"created_at", "1700000100"},
          {"os", "\"linux\""},
          {"version_velnari_aes_core", "\"2.1.0\""},
          {"version_velnari_rsa_core", "\"1.2.0\""},
          {"version_velnari_rsa_enveloppe", "\"1.1.0\""},
          {"version_velnari_rsa_keystore", "\"1.2.0\""},
          {"identity", kIdentity},
          {"signature_algorithm", "\"RSA-PSS-SHA256\""},
          {"key_public_format", "\"SPKI-DER-base64\""}};
}

// The key, fingerprint and signature values are only read as strings here. The hexadecimal
// fingerprint case shows that reading does not decode them.
Members org_members() {
  Members m = head();
  m.insert(m.end(), {{"document_type", "\"cle_utilisateur_organisation\""},
                     {"role", "\"Juriste\""},
                     {"organisation", "\"ACME Corp\""},
                     {"key_public", "\"TUlJQw==\""},
                     {"date", kDate},
                     {"admin_fingerprint", "\"EP0NXOw+kgsrgE4+0w/IacUsvwd3HWM5WSgGNrtYfrY=\""},
                     {"admin_nom", "\"Alice Martin\""},
                     {"user_signature", "\"dXNlcg==\""},
                     {"admin_signature", "\"YWRtaW4=\""}});
  return m;
}

// The administrator form uses admin_key_public and signature where members use key_public and
// user_signature.
Members admin_members() {
  Members m = head();
  m.insert(m.end(), {{"document_type", "\"cle_admin\""},
                     {"organisation", "\"ACME Corp\""},
                     {"admin_key_public", "\"TUlJQw==\""},
                     {"date", kDate},
                     {"signature", "\"c2ln\""}});
  return m;
}

Members independent_members() {
  Members m = head();
  m.insert(m.end(), {{"document_type", "\"cle_utilisateur_independant\""},
                     {"role", "\"Consultante\""},
                     {"key_public", "\"TUlJQw==\""},
                     {"date", kDate},
                     {"user_signature", "\"dXNlcg==\""}});
  return m;
}

// The sender key form has just three members and none of head.
Members from_message_members() {
  return {{"document_type", "\"cle_message_non_verifiee\""}, {"identity", kIdentity}, {"key_public", "\"TUlJQw==\""}};
}

// set replaces only the first member with that key and appends one if none exists, so it can also
// add.
Members set(Members m, const std::string& key, const std::string& raw) {
  for (auto& [k, v] : m)
    if (k == key) {
      v = raw;
      return m;
    }
  m.emplace_back(key, raw);
  return m;
}

// drop removes every member with that key.
Members drop(Members m, const std::string& key) {
  std::erase_if(m, [&](const auto& member) { return member.first == key; });
  return m;
}

// add always appends, so it can repeat a key that is already present.
Members add(Members m, const std::string& key, const std::string& raw) {
  m.emplace_back(key, raw);
  return m;
}

// Independent is the directory form, which skips labels such as schema_version.
// IndependentDocument is the own-key form, which reads and range-checks them.
enum class Form { Org, Admin, Independent, IndependentDocument, FromMessage, Probe };

// Only success counts here. The final return is reached only for a value outside the listed
// enumerators.
bool reads(Form form, const std::string& text) {
  switch (form) {
    case Form::Org: return read_org_user_final_doc(text).has_value();
    case Form::Admin: return read_admin_doc(text).has_value();
    case Form::Independent: return read_independent_user_doc(text).has_value();
    case Form::IndependentDocument: return read_independent_user_document(text).has_value();
    case Form::FromMessage: return read_from_message_doc(text).has_value();
    case Form::Probe: return read_document_type_probe(text).has_value();
  }
  return false;
}

struct ReadCase {
  const char* name;
  Form form;
  std::string text;
  bool ok;
};

// Unknown keys are skipped even when repeated. A known key given twice is rejected even with equal
// values. Keys are matched after their escapes are decoded, and matching is case-sensitive.
TEST(DocumentReading, TableOfInputs) {
  const std::string org = text_of(org_members());
  const std::string independent_doc = text_of(independent_members());
  const std::vector<ReadCase> cases = {
      {"member certificate as stored, with the skipped keys", Form::Org, org, true},
      {"administrator document", Form::Admin, text_of(admin_members()), true},
      {"independent document", Form::Independent, independent_doc, true},
      {"own key document", Form::IndependentDocument, independent_doc, true},
      {"sender key", Form::FromMessage, text_of(from_message_members()), true},
      {"probe", Form::Probe, org, true},
      // Keys the form does not have are skipped whatever they hold.
      {"extra nested object", Form::Org, text_of(add(org_members(), "extra", R"({"a":[1,{"b":null}]})")), true},
      {"extra array", Form::Org, text_of(add(org_members(), "liste", "[1,2,3]")), true},
      {"extra key inside identity", Form::Org,
       text_of(set(org_members(), "identity", R"({"firstname":"A","x":{"y":[]},"lastname":"B"})")), true},
      {"unknown key twice", Form::Org, text_of(add(add(org_members(), "extra", "1"), "extra", "2")), true},
      {"key written with escapes", Form::Org, text_of(add(drop(org_members(), "role"), "r\\u006fle", "\"x\"")), true},
      // A differently cased key is another key: role is then missing.
      {"Role in capitals", Form::Org, text_of(add(drop(org_members(), "role"), "Role", "\"Juriste\"")), false},
      {"role twice, equal values", Form::Org, text_of(add(org_members(), "role", "\"Juriste\"")), false},
      {"identity twice", Form::Org, text_of(add(org_members(), "identity", kIdentity)), false},
      {"firstname twice", Form::Org,
       text_of(set(org_members(), "identity", R"({"firstname":"A","firstname":"A","lastname":"B"})")), false},
      {"created_at with a fraction", Form::Org, text_of(set(org_members(), "created_at", "1700000100.0")), false},
      {"created_at with an exponent", Form::Org, text_of(set(org_members(), "created_at", "17e8")), false},
      {"created_at as a string", Form::Org, text_of(set(org_members(), "created_at", "\"1700000100\"")), false},
      {"created_at null", Form::Org, text_of(set(org_members(), "created_at", "null")), false},
      {"created_at negative", Form::Org, text_of(set(org_members(), "created_at", "-86400")), true},
      {"created_at at the signed 64-bit minimum", Form::Org,
       text_of(set(org_members(), "created_at", "-9223372036854775808")), true},
      {"date end past the signed 64-bit range", Form::Org,
       text_of(set(org_members(), "date", R"({"start":0,"end":9223372036854775808})")), false},
      {"date start as a string", Form::Org, text_of(set(org_members(), "date", R"({"start":"0","end":1})")), false},
      {"date without end", Form::Org, text_of(set(org_members(), "date", R"({"start":0})")), false},
      {"date null", Form::Org, text_of(set(org_members(), "date", "null")), false},
      {"identity null", Form::Org, text_of(set(org_members(), "identity", "null")), false},
      {"identity as a string", Form::Org, text_of(set(org_members(), "identity", "\"Élodie Müller\"")), false},
      {"lastname missing", Form::Org, text_of(set(org_members(), "identity", R"({"firstname":"A"})")), false},
      {"empty organisation", Form::Org, text_of(set(org_members(), "organisation", "\"\"")), true},
      {"organisation null", Form::Org, text_of(set(org_members(), "organisation", "null")), false},
      {"admin_signature missing", Form::Org, text_of(drop(org_members(), "admin_signature")), false},
      {"admin_fingerprint in hexadecimal still a string", Form::Org,
       text_of(set(org_members(), "admin_fingerprint", "\"" + std::string(64, 'a') + "\"")), true},
      {"key_public as a number", Form::Org, text_of(set(org_members(), "key_public", "12")), false},
      {"string escapes decoded", Form::Org, text_of(set(org_members(), "role", R"("Juri\u0073te\n\"x\"")")), true},
      // Only white space around the one value.
      {"white space and line feed after", Form::Org, org + " \t\r\n", true},
      {"white space before", Form::Org, "\n  " + org, true},
      {"second value after", Form::Org, org + "{}", false},
      {"stray character after", Form::Org, org + " x", false},
      {"byte-order mark before", Form::Org, "\xEF\xBB\xBF" + org, false},
      {"not an object", Form::Org, "[" + org + "]", false},
      {"empty input", Form::Org, "", false},
      {"cut short", Form::Org, org.substr(0, org.size() - 1), false},
      {"ill-formed UTF-8 in a string", Form::Org, text_of(set(org_members(), "role", "\"\xff\"")), false},
      {"comment", Form::Org, "/* x */" + org, false},
      // Integer ranges of the own key document.
      {"schema_version at its maximum", Form::IndependentDocument,
       text_of(set(independent_members(), "schema_version", "4294967295")), true},
      {"schema_version past its maximum", Form::IndependentDocument,
       text_of(set(independent_members(), "schema_version", "4294967296")), false},
      {"schema_version negative", Form::IndependentDocument,
       text_of(set(independent_members(), "schema_version", "-1")), false},
      {"directory form skips schema_version", Form::Independent,
       text_of(set(independent_members(), "schema_version", "4294967296")), true},
      {"directory form skips a null document_type", Form::Independent,
       text_of(set(independent_members(), "document_type", "null")), true},
      {"own key document without date", Form::IndependentDocument, text_of(drop(independent_members(), "date")), false},
      {"own key document without key_public_format", Form::IndependentDocument,
       text_of(drop(independent_members(), "key_public_format")), false},
      {"administrator without signature", Form::Admin, text_of(drop(admin_members(), "signature")), false},
      {"administrator with key_public only", Form::Admin,
       text_of(add(drop(admin_members(), "admin_key_public"), "key_public", "\"TUlJQw==\"")), false},
      {"sender key, keys in another order", Form::FromMessage,
       R"({"key_public":"TUlJQw==","identity":{"lastname":"B","firstname":"A"},"document_type":"x"})", true},
      {"sender key without identity", Form::FromMessage, text_of(drop(from_message_members(), "identity")), false},
      {"probe without document_type", Form::Probe, text_of(drop(org_members(), "document_type")), false},
      {"probe with a numeric document_type", Form::Probe, text_of(set(org_members(), "document_type", "3")), false},
      {"probe with document_type twice", Form::Probe, text_of(add(org_members(), "document_type", "\"cle_admin\"")),
       false},
  };
  // A failing case prints its name and the exact text tried.
  for (const auto& c : cases) EXPECT_EQ(reads(c.form, c.text), c.ok) << c.name << "\n" << c.text;
}

TEST(DocumentReading, MemberCertificateValues) {
  auto doc = read_org_user_final_doc(text_of(set(org_members(), "role", R"("Juri\u0073te\n")")));
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->document_id, "d85f18b2-f605-42a3-9072-bbd3731515bb");
  EXPECT_EQ(doc->created_at, 1700000100);
  EXPECT_EQ(doc->identity, (Identity{"Élodie", "Müller"}));
  EXPECT_EQ(doc->role, "Juriste\n");
  EXPECT_EQ(doc->organisation, "ACME Corp");
  // The window is compared as a whole DateWindow of start and end.
  EXPECT_EQ(doc->date, (DateWindow{1577836800, 4102444800}));
  EXPECT_EQ(doc->admin_nom, "Alice Martin");
  EXPECT_EQ(doc->user_signature, "dXNlcg==");
  EXPECT_EQ(doc->admin_signature, "YWRtaW4=");
}

// The own-key form keeps schema_version, document_type and the two format labels, which the
// directory form skips.
TEST(DocumentReading, OwnKeyDocumentKeepsTheLabelsItSkipsElsewhere) {
  auto doc = read_independent_user_document(text_of(independent_members()));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->schema_version, 1u);
  EXPECT_EQ(doc->document_type, "cle_utilisateur_independant");
  EXPECT_EQ(doc->signature_algorithm, "RSA-PSS-SHA256");
  EXPECT_EQ(doc->key_public_format, "SPKI-DER-base64");
}

// The error message names the missing member.
TEST(DocumentReading, FailureCarriesADiagnostic) {
  auto doc = read_admin_doc(text_of(drop(admin_members(), "organisation")));
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().message.find("organisation"), std::string::npos);
}

// A signature request reads through the probe, since it has a document_type, but not as a member
// certificate, which needs the dropped members.
TEST(DocumentReading, SignatureRequestIsNotAMemberCertificate) {
  // The request has no date and no administrator keys.
  Members request = drop(drop(drop(drop(org_members(), "date"), "admin_fingerprint"), "admin_nom"), "admin_signature");
  EXPECT_TRUE(read_document_type_probe(text_of(request)));
  EXPECT_FALSE(read_org_user_final_doc(text_of(request)));
}

// The probe skips every other member, whatever it holds, and finds document_type wherever it
// appears.
TEST(DocumentReading, ProbeReadsTheTypeOnly) {
  auto probe = read_document_type_probe(R"({"x":[],"document_type":"autre"})");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->document_type, "autre");
}

}  // namespace
}  // namespace reraderavi
