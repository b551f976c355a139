/*
 * Tests the server contact directory: listing a folder of JSON documents, verifying one document
 * on its own, loading administrator keys, and importing or checking a sender certificate. Each
 * test builds a fresh ServerDirectory in a temporary data folder and writes documents into the
 * server's folder with put. It then calls list, verify_contact_document, load_admin_keys or
 * verify_sender_certificate and checks kinds, statuses, derived fields or the DirectoryError.
 * Valid administrator documents in the same folder decide whether members are trusted, so many
 * cases pair a subject with an administrator document. Documents signed once are shared through
 * Docs::get().
 */
#include "directory_test_support.hpp"

#include <fstream>
#include <sstream>

namespace reraderavi {
namespace {

using namespace directory_testing;
using ts::DocumentDefect;
using ts::FixtureKey;

// Compares the listing of the shared test-data documents against expected.tsv, a table of file
// name, numeric status and numeric kind, then checks the sort order and a few fields read from the
// documents.
TEST(DirectoryVectors, ListingMadeTodayGivesTheExpectedVerdicts) {
  ServerDirectory dir;
  const std::filesystem::path source = std::filesystem::path(VELNARI_TEST_DATA_DIR) / "directory";
  // ServerDirectory only creates its folder inside put, and copy_file needs the target folder to
  // exist, so it is created here.
  std::filesystem::create_directories(dir.folder());
  for (const auto& entry : std::filesystem::directory_iterator(source))
    if (entry.path().extension() == ".json")
      std::filesystem::copy_file(entry.path(), dir.folder() / entry.path().filename());
  // A stray file of another extension is ignored.
  std::filesystem::copy_file(source / "expected.tsv", dir.folder() / "expected.tsv");

  // The listing reads every file of the folder, so the copied table file also exercises the
  // extension filter.
  auto entries = dir.list();
  ASSERT_TRUE(entries) << format_directory_error(entries.error());

  std::ifstream expected(source / "expected.tsv");
  std::string line;
  // The table's first line names its columns and is thrown away before the rows are read.
  std::getline(expected, line);  // header
  std::size_t rows = 0;
  while (std::getline(expected, line)) {
    std::istringstream fields(line);
    std::string file;
    int status = -1, kind = -1;
    // Fields are split on white space. If a row does not parse, status and kind stay at -1, and
    // the checks below fail for that row rather than passing silently.
    fields >> file >> status >> kind;
    const ContactEntry* entry = find_entry(*entries, file);
    ASSERT_NE(entry, nullptr) << file;
    // Status and kind are compared as integers, so the table's numbers follow the underlying
    // values of the ContactStatus and ContactKind enumerators.
    EXPECT_EQ(static_cast<int>(entry->status), status) << file;
    EXPECT_EQ(static_cast<int>(entry->kind), kind) << file;
    ++rows;
  }
  // Every table row found a listed entry. Equal counts also mean the listing holds nothing that
  // the table leaves out, given that file names in the table do not repeat.
  EXPECT_EQ(entries->size(), rows);

  std::vector<std::string> order;
  for (const auto& e : *entries) order.push_back(e.lastname);
  // The listing comes out sorted by last name, not by file name. The name with a non-ASCII letter
  // falls between its unaccented neighbours.
  EXPECT_EQ(order, (std::vector<std::string>{"Bernard", "Dupont", "Durand", "Martin", "Müller", "Petit"}));

  const ContactEntry* dupont = find_entry(*entries, "Dupont_Jean_Luc.json");
  // The hyphenated first name is kept as written in the document, whatever the file name says.
  EXPECT_EQ(dupont->firstname, "Jean-Luc");
  EXPECT_EQ(dupont->role, "Comptable");
  EXPECT_EQ(dupont->organisation, "ACME Corp");
  const ContactEntry* admin = find_entry(*entries, "ACME_Corp_admin.json");
  // An administrator entry has an empty role. Its fingerprint is that of the fixture key that
  // signed it.
  EXPECT_EQ(admin->role, "");
  EXPECT_EQ(admin->organisation, "ACME Corp");
  EXPECT_EQ(admin->fingerprint, ts::fixture_fingerprint(FixtureKey::Alice));
  const ContactEntry* bernard = find_entry(*entries, "Bernard_Lucie.json");
  EXPECT_EQ(bernard->role, "Consultante");
  // An independent user keeps its role but has no organisation.
  EXPECT_EQ(bernard->organisation, "");
}

// One row of the status table. make builds the subject text when the row runs, and kind and status
// are the verdict expected from both the listing and verify_contact_document.
struct StatusCase {
  const char* name;
  std::function<std::string()> make;
  bool with_admin;  // the issuer's administrator document is in the directory
  ContactKind kind;
  ContactStatus status;
};

TEST(DirectoryStatus, EveryOutcome) {
  using ts::AdminSpec;
  using ts::IndependentSpec;
  using ts::MemberIdentity;
  // The rows show which checks win. A bad own signature gives InvalidModified even when the
  // administrator is unknown. An out-of-date window gives InvalidOutOfDate even when the
  // administrator signature is also bad. Organisation and date are covered by the signatures, and
  // signature_algorithm and schema_version are not.
  const std::vector<StatusCase> cases = {
      {"administrator", [] { return Docs::get().admin; }, false, ContactKind::Admin, ContactStatus::Trusted},
      {"administrator, bad signature", [] { return ts::make_admin_document({.defect = DocumentDefect::BadSignature}); },
       false, ContactKind::Admin, ContactStatus::InvalidModified},
      {"administrator, organisation changed",
       [] { return ts::with_field(Docs::get().admin, "organisation", "ACME Corp."); }, false, ContactKind::Admin,
       ContactStatus::InvalidModified},
      {"administrator, expired", [] { return ts::make_admin_document({.defect = DocumentDefect::Expired}); }, false,
       ContactKind::Admin, ContactStatus::InvalidOutOfDate},
      {"administrator, not yet valid", [] { return ts::make_admin_document({.defect = DocumentDefect::NotYetValid}); },
       false, ContactKind::Admin, ContactStatus::InvalidOutOfDate},
      {"member", [] { return Docs::get().member; }, true, ContactKind::OrganisationMember, ContactStatus::Trusted},
      {"member of an unknown administrator", [] { return Docs::get().member; }, false, ContactKind::OrganisationMember,
       ContactStatus::UnknownAdmin},
      {"member, bad own signature", [] { return ts::make_member_document({.defect = DocumentDefect::BadSignature}); },
       true, ContactKind::OrganisationMember, ContactStatus::InvalidModified},
      {"member, bad own signature, unknown administrator",
       [] { return ts::make_member_document({.defect = DocumentDefect::BadSignature}); }, false,
       ContactKind::OrganisationMember, ContactStatus::InvalidModified},
      {"member, bad administrator signature",
       [] { return ts::make_member_document({.defect = DocumentDefect::BadAdminSignature}); }, true,
       ContactKind::OrganisationMember, ContactStatus::InvalidModified},
      {"member, countersigned by another administrator",
       [] { return ts::make_member_document({.defect = DocumentDefect::WrongIssuer}); }, true,
       ContactKind::OrganisationMember, ContactStatus::InvalidModified},
      {"member, organisation changed after signing",
       [] { return ts::with_field(Docs::get().member, "organisation", "Autre"); }, true,
       ContactKind::OrganisationMember, ContactStatus::InvalidModified},
      {"member, window changed after signing",
       [] {
         // The window is widened rather than broken, so it would still hold today. The document
         // fails only because the signed window no longer matches.
         return ts::with_field(Docs::get().member, "date", {{"start", 0}, {"end", 4102444800}});
       },
       true, ContactKind::OrganisationMember, ContactStatus::InvalidModified},
      {"member, labels changed (not covered)",
       [] {
         // Both labels are changed, yet the member stays Trusted, so neither label takes part in
         // the signed content.
         return ts::with_field(ts::with_field(Docs::get().member, "signature_algorithm", "autre"), "schema_version", 7);
       },
       true, ContactKind::OrganisationMember, ContactStatus::Trusted},
      {"member, expired", [] { return ts::make_member_document({.defect = DocumentDefect::Expired}); }, true,
       ContactKind::OrganisationMember, ContactStatus::InvalidOutOfDate},
      {"member, expired and with a bad administrator signature",
       [] {
         // The window is given explicitly because the defect field carries only the
         // administrator-signature defect; the row checks that the date verdict comes first.
         return ts::make_member_document({.window = ts::kExpiredWindow, .defect = DocumentDefect::BadAdminSignature});
       },
       true, ContactKind::OrganisationMember, ContactStatus::InvalidOutOfDate},
      {"member, not yet valid, unknown administrator",
       [] { return ts::make_member_document({.defect = DocumentDefect::NotYetValid}); }, false,
       ContactKind::OrganisationMember, ContactStatus::InvalidOutOfDate},
      {"independent user", [] { return ts::make_independent_document(); }, false, ContactKind::IndependentUser,
       ContactStatus::OutsideOrganisation},
      {"independent user, bad signature",
       [] { return ts::make_independent_document({.defect = DocumentDefect::BadSignature}); }, false,
       ContactKind::IndependentUser, ContactStatus::InvalidModified},
      {"independent user, role changed", [] { return ts::with_field(ts::make_independent_document(), "role", "x"); },
       false, ContactKind::IndependentUser, ContactStatus::InvalidModified},
      {"independent user, expired", [] { return ts::make_independent_document({.defect = DocumentDefect::Expired}); },
       false, ContactKind::IndependentUser, ContactStatus::InvalidOutOfDate},
      {"independent user, not yet valid",
       [] { return ts::make_independent_document({.defect = DocumentDefect::NotYetValid}); }, false,
       ContactKind::IndependentUser, ContactStatus::InvalidOutOfDate},
      {"sender kept from a message", [] { return ts::make_from_message_document(FixtureKey::Dave, "Eve", "Roux"); },
       false, ContactKind::FromMessage, ContactStatus::FromMessageUnverified},
  };
  // Each case gets its own temporary directory, so no case sees another's files.
  for (const auto& c : cases) {
    ServerDirectory dir;
    dir.put("sujet.json", c.make());
    // The administrator document is added only for rows marked with_admin. Rows without it give
    // UnknownAdmin for an otherwise valid member.
    if (c.with_admin) dir.put("zz_admin.json", Docs::get().admin);
    auto entries = dir.list();
    ASSERT_TRUE(entries) << c.name << ": " << format_directory_error(entries.error());
    const ContactEntry* entry = find_entry(*entries, "sujet.json");
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->kind, c.kind) << c.name;
    EXPECT_EQ(entry->status, c.status) << c.name;
    // The document verified alone gets the listing's verdict.
    auto alone = verify_contact_document(dir.data(), kServer, "sujet.json");
    ASSERT_TRUE(alone) << c.name << ": " << format_directory_error(alone.error());
    EXPECT_EQ(*alone, std::optional(c.status)) << c.name;
  }
}

// One contact's document verified alone: what the listing leaves out has no
// verdict, what fails the listing because of that document fails it too, and
// the other documents of the folder play no part but the administrators'.
TEST(DirectoryStatus, OneDocumentAlone) {
  // expected holds the whole result: a status, an empty optional for a file the listing would not
  // show, or the error a listing would give.
  struct Case {
    const char* name;
    std::string file_name;
    std::string subject;
    std::string neighbour;  // another document of the folder, beside the administrator's
    // Each case is checked only through verify_contact_document; the folder always holds the same
    // administrator document.
    DirectoryResult<std::optional<ContactStatus>> expected;
  };
  // A key_public that does not decode as a key makes a whole listing fail with malformed_json, as
  // the listing-failure table shows.
  const std::string broken_member = ts::with_field(Docs::get().member, "key_public", "AAAA");
  const std::string modified_member = ts::make_member_document({.defect = DocumentDefect::BadSignature});
  // A broken or modified neighbour does not change the subject's verdict. Files a listing skips,
  // such as a .txt name, text that is not JSON or an unknown document_type, give an empty optional
  // rather than an error.
  const std::vector<Case> cases = {
      {"valid member beside a modified one", "sujet.json", Docs::get().member, modified_member,
       std::optional(ContactStatus::Trusted)},
      {"modified member beside a valid one", "sujet.json", modified_member, Docs::get().member,
       std::optional(ContactStatus::InvalidModified)},
      {"valid member beside a document that fails a listing", "sujet.json", Docs::get().member, broken_member,
       std::optional(ContactStatus::Trusted)},
      {"document that fails a listing", "sujet.json", broken_member, Docs::get().member,
       std::unexpected(DirectoryError::malformed_json())},
      {"file of another extension", "sujet.txt", modified_member, "", std::optional<ContactStatus>{}},
      {"text that is no JSON", "sujet.json", "{pas du JSON", "", std::optional<ContactStatus>{}},
      {"document of an unknown type", "sujet.json", R"({"document_type":"autre"})", "", std::optional<ContactStatus>{}},
  };
  for (const auto& c : cases) {
    ServerDirectory dir;
    dir.put("zz_admin.json", Docs::get().admin);
    dir.put(c.file_name, c.subject);
    // An empty neighbour means no second document is written.
    if (!c.neighbour.empty()) dir.put("voisin.json", c.neighbour);
    EXPECT_EQ(verify_contact_document(dir.data(), kServer, c.file_name), c.expected) << c.name;
  }
  // With no folder at all, asking for a named file is an Io error. A listing of the same missing
  // folder succeeds empty instead.
  ServerDirectory empty;
  EXPECT_EQ(verify_contact_document(empty.data(), kServer, "absent.json").error().kind, DirectoryError::Kind::Io);
}

// A member imported before its administrator is UnknownAdmin. Once the administrator is imported,
// the next listing shows it Trusted, with no need to import the member again.
TEST(DirectoryStatus, MemberTrustedOnceItsAdministratorIsImported) {
  ServerDirectory dir;
  // import only gets a success check; the lookup below relies on the file name that import chose
  // for the member.
  ASSERT_TRUE(dir.import(Docs::get().member));
  auto before = dir.list();
  ASSERT_TRUE(before);
  ASSERT_EQ(before->size(), 1u);
  EXPECT_EQ((*before)[0].status, ContactStatus::UnknownAdmin);
  // contact_status_label turns a status into its French display text.
  EXPECT_EQ(contact_status_label((*before)[0].status), "Signé par un admin inconnu");
  ASSERT_TRUE(dir.import(Docs::get().admin));
  auto after = dir.list();
  ASSERT_TRUE(after);
  const ContactEntry* member = find_entry(*after, "Dupont_Jean_Luc.json");
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->status, ContactStatus::Trusted);
  EXPECT_EQ(contact_status_label(member->status), "Fiable");
  // The entry's fingerprint is the member's own key, not the administrator's.
  EXPECT_EQ(member->fingerprint, ts::fixture_fingerprint(FixtureKey::Bob));
}

// An administrator document whose own signature fails vouches for nobody,
// even though its key is the one that countersigned the member.
TEST(DirectoryAdministrators, ModifiedAdministratorDocumentVouchesForNobody) {
  ServerDirectory dir;
  dir.put("admin.json", ts::with_field(Docs::get().admin, "organisation", "Contrefaçon"));
  dir.put("membre.json", Docs::get().member);
  auto keys = load_admin_keys(dir.data(), kServer);
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->empty());

  auto entries = dir.list();
  ASSERT_TRUE(entries);
  EXPECT_EQ(find_entry(*entries, "admin.json")->status, ContactStatus::InvalidModified);
  EXPECT_EQ(find_entry(*entries, "membre.json")->status, ContactStatus::UnknownAdmin);

  // verify_sender_certificate checks certificate bytes against the same administrator keys and
  // gives the same UnknownAdmin verdict as the listing.
  auto sender = verify_sender_certificate(dir.data(), kServer, ServerDirectory::as_span(Docs::get().member));
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->status, ContactStatus::UnknownAdmin);
}

// An expired administrator document still yields its key, so a member it countersigned is Trusted.
// Its organisation is not lent to the member, which keeps an empty one.
TEST(DirectoryAdministrators, ExpiredAdministratorStillVouchesButLendsNoOrganisation) {
  ServerDirectory dir;
  dir.put("admin.json", ts::make_admin_document({.defect = DocumentDefect::Expired}));
  dir.put("membre.json", ts::make_member_document({.organisation = ""}));
  auto keys = load_admin_keys(dir.data(), kServer);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0].fingerprint, ts::fixture_fingerprint(FixtureKey::Admin1));

  auto entries = dir.list();
  ASSERT_TRUE(entries);
  const ContactEntry* member = find_entry(*entries, "membre.json");
  EXPECT_EQ(member->status, ContactStatus::Trusted);
  EXPECT_EQ(member->organisation, "");
}

// A member organisation of white space only counts as blank and is filled from the trusted
// administrator's. A non-blank organisation is kept as written.
TEST(DirectoryAdministrators, BlankMemberOrganisationTakesTheTrustedAdministrators) {
  ServerDirectory dir;
  dir.put("admin.json", ts::make_admin_document({.organisation = "Mairie de Lyon"}));
  dir.put("blanc.json", ts::make_member_document({.organisation = " \t"}));
  dir.put("propre.json", ts::make_member_document({.key = FixtureKey::Carol, .organisation = "Service RH"}));
  auto entries = dir.list();
  ASSERT_TRUE(entries);
  EXPECT_EQ(find_entry(*entries, "blanc.json")->organisation, "Mairie de Lyon");
  EXPECT_EQ(find_entry(*entries, "blanc.json")->status, ContactStatus::Trusted);
  EXPECT_EQ(find_entry(*entries, "propre.json")->organisation, "Service RH");
}

// Entries are sorted by last name, then by first name, compared in lowercase. Full ties keep the
// file-name order in which the folder is read.
TEST(DirectoryListing, SortedByLowercaseNamesStably) {
  ServerDirectory dir;
  auto sender = [](std::string_view first, std::string_view last) {
    return ts::make_from_message_document(FixtureKey::Dave, first, last);
  };
  // File-name order is the listing order that ties keep.
  dir.put("a.json", sender("Zoé", "durand"));
  dir.put("b.json", sender("Zoé", "Durand"));
  dir.put("c.json", sender("Anne", "DURAND"));
  dir.put("d.json", sender("Jean", "Dupont"));
  dir.put("e.json", sender("Jean", "Dupon"));
  dir.put("f.json", sender("Luc", "Éric"));
  dir.put("g.json", sender("Luc", "Eric"));
  auto entries = dir.list();
  ASSERT_TRUE(entries);
  std::vector<std::string> files;
  for (const auto& e : *entries) files.push_back(e.file_name);
  // dupon is a prefix of dupont and comes first. Anne sorts before the two Zoé entries, which tie
  // and stay in the file order a then b. The accented Éric is expected after Eric.
  EXPECT_EQ(files, (std::vector<std::string>{"e.json", "d.json", "c.json", "a.json", "b.json", "g.json", "f.json"}));
}

// Only names ending in lowercase .json are read, and a name that is only .json is left out. Files
// of unknown type, with no type or that are not JSON are skipped without failing the listing.
TEST(DirectoryListing, OnlyFilesWithTheJsonExtension) {
  ServerDirectory dir;
  const std::string doc = ts::make_from_message_document(FixtureKey::Dave, "Eve", "Roux");
  dir.put("note.txt", doc);
  dir.put("CAPITALES.JSON", doc);
  dir.put(".json", doc);
  dir.put("garde.json", doc);
  dir.put("type_inconnu.json", R"({"document_type":"autre"})");
  dir.put("sans_type.json", R"({"identity":{}})");
  dir.put("pas_du_json.json", "ceci n'est pas du JSON");
  auto entries = dir.list();
  ASSERT_TRUE(entries) << format_directory_error(entries.error());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].file_name, "garde.json");
}

// A document of a known type with one bad member fails the whole listing with malformed_json, even
// beside a valid administrator.
TEST(DirectoryListing, FailuresOfTheWholeListing) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"administrator fingerprint in hexadecimal",
       ts::with_field(Docs::get().member, "admin_fingerprint", std::string(64, 'a'))},
      {"administrator fingerprint of 31 bytes",
       ts::with_field(Docs::get().member, "admin_fingerprint", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==")},
      {"member without admin_nom", ts::without_field(Docs::get().member, "admin_nom")},
      {"key that is not SPKI DER", ts::with_field(Docs::get().member, "key_public", "AAAA")},
      {"unpadded base64 signature", ts::with_field(Docs::get().member, "user_signature",
                                                   "YWJj"
                                                   "ZA")},
      {"document identifier that does not decode", ts::with_field(Docs::get().member, "document_id", "pas-un-id")},
      {"administrator without a window", ts::without_field(Docs::get().admin, "date")},
      {"sender key that does not decode",
       ts::with_field(ts::make_from_message_document(FixtureKey::Dave, "E", "R"), "key_public", "@@@@")},
  };
  for (const auto& c : cases) {
    ServerDirectory dir;
    dir.put("bon.json", Docs::get().admin);
    dir.put("mauvais.json", c.text);
    auto entries = dir.list();
    ASSERT_FALSE(entries) << c.name;
    EXPECT_EQ(entries.error(), DirectoryError::malformed_json()) << c.name;
    // Every such failure is reported with the same French message.
    EXPECT_EQ(format_directory_error(entries.error()), "document invalide (JSON mal formé)");
  }
}

// A folder whose name ends in .json cannot be read as a document, and this makes the listing an Io
// failure. load_admin_keys skips it instead and still finds the one administrator.
TEST(DirectoryListing, FolderNamedLikeADocumentIsAnIoFailure) {
  ServerDirectory dir;
  dir.put("bon.json", Docs::get().admin);
  std::filesystem::create_directories(dir.folder() / "dossier.json");
  auto entries = dir.list();
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().kind, DirectoryError::Kind::Io);
  // Io errors are formatted with a French system-error prefix followed by the details.
  EXPECT_TRUE(format_directory_error(entries.error()).starts_with("erreur système : "));
  // The administrator keys skip what they cannot read.
  auto keys = load_admin_keys(dir.data(), kServer);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->size(), 1u);
}

// A server whose folder was never created lists as empty and has no administrator keys. Neither
// call creates the folder.
TEST(DirectoryListing, ServerWithoutFolder) {
  ServerDirectory dir;
  auto entries = dir.list();
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
  auto keys = load_admin_keys(dir.data(), kServer);
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->empty());
  // folder() only computes the path; put is the only helper here that creates it.
  EXPECT_FALSE(std::filesystem::exists(dir.folder()));
}

}  // namespace
}  // namespace reraderavi
