/*
 * Tests the contact directory of one server: the French texts for errors and labels, how names are
 * sanitised into file names, how imports name, shorten, refuse or decline to replace documents,
 * and how stored documents are listed, exported, removed, loaded and verified. Each test makes its
 * own ServerDirectory, so its folder starts out absent and holds only what that test writes.
 * Documents come from the ts builders and from Docs::get(). An import gives either the file name
 * it wrote or a DirectoryError, and the tests then check the folder's exact contents with
 * ts::list_names and ts::read_file.
 */
#include "directory_test_support.hpp"
#include "velnari_commun/unicode.hpp"

#include <sys/stat.h>

namespace reraderavi {
namespace {

using namespace directory_testing;
using ts::DocumentDefect;
using ts::FixtureKey;

// These are the exact user-facing French texts. Any change to the wording must change them here as
// well. The io and name_taken errors repeat their argument unchanged after a fixed prefix.
TEST(DirectoryTexts, ErrorsAndLabels) {
  EXPECT_EQ(format_directory_error(DirectoryError::malformed_json()), "document invalide (JSON mal formé)");
  EXPECT_EQ(format_directory_error(DirectoryError::unknown_type("cle_x")),
            "type de document non reconnu pour un import dans le répertoire : cle_x");
  EXPECT_EQ(format_directory_error(DirectoryError::modified()), "non valide car modifiée (signature incohérente)");
  EXPECT_EQ(format_directory_error(DirectoryError::out_of_date()),
            "non valide car hors date (expirée ou pas encore valide)");
  EXPECT_EQ(format_directory_error(DirectoryError::io("No such file or directory")),
            "erreur système : No such file or directory");
  EXPECT_EQ(format_directory_error(DirectoryError::name_taken("Dupont_Jean_Luc.json")),
            "un autre contact du répertoire porte déjà ce nom avec une autre clé, rien n'a été remplacé : "
            "Dupont_Jean_Luc.json");

  // Each ContactKind and ContactStatus value has its own label, and FromMessage reads differently
  // as a kind and as a status.
  EXPECT_EQ(contact_kind_label(ContactKind::IndependentUser), "Utilisateur indépendant");
  EXPECT_EQ(contact_kind_label(ContactKind::OrganisationMember), "Membre d'organisation");
  EXPECT_EQ(contact_kind_label(ContactKind::Admin), "Clé admin");
  EXPECT_EQ(contact_kind_label(ContactKind::FromMessage), "Ajouté depuis un message");
  EXPECT_EQ(contact_status_label(ContactStatus::Trusted), "Fiable");
  EXPECT_EQ(contact_status_label(ContactStatus::UnknownAdmin), "Signé par un admin inconnu");
  EXPECT_EQ(contact_status_label(ContactStatus::OutsideOrganisation), "Hors organisation");
  EXPECT_EQ(contact_status_label(ContactStatus::InvalidModified), "Non valide (modifiée)");
  EXPECT_EQ(contact_status_label(ContactStatus::InvalidOutOfDate), "Non valide (hors date)");
  EXPECT_EQ(contact_status_label(ContactStatus::FromMessageUnverified), "Ajouté depuis un message (non vérifié)");
}

TEST(SanitizeFileName, PlainNamesOnly) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Worked rules: a space, hyphen, dot, slash, backslash or tab each become one "_", while
  // letters, including accented ones, digits of the Nl, No and Nd categories, and existing
  // underscores stay. For "../../etc/passwd" the six leading characters give six underscores. Each
  // byte that is not valid UTF-8 also becomes "_", so the two bytes "\xc0\xaf" give "__" and are
  // never read as a separator. Empty input gives empty output.
  const Case cases[] = {
      {"ACME Corp", "ACME_Corp"},
      {"Jean-Luc", "Jean_Luc"},
      {"Élodie", "Élodie"},
      {"Müller", "Müller"},
      {"a__b", "a__b"},
      {"Ⅻ²٣", "Ⅻ²٣"},  // Nl, No, Nd
      {"ACME Corp.", "ACME_Corp_"},
      {"", ""},
      {".", "_"},
      {"..", "__"},
      {"../../etc/passwd", "______etc_passwd"},
      {"a/b\\c", "a_b_c"},
      {"\xc0\xaf", "__"},  // an over-long "/" is no separator
      {"x\xff", "x_"},
      {"tab\there", "tab_here"},
  };
  // Streaming c.text into the failure message names the case that failed, since all cases share
  // one assertion.
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.text), c.expected) << c.text;
}

TEST(DirectoryImport, FileNamesFromTheDocument) {
  struct Case {
    const char* name;
    std::function<std::string()> make;
    const char* file;
  };
  const std::vector<Case> cases = {
      {"administrator, organisation with spaces around",
       [] { return ts::make_admin_document({.organisation = " ACME Corp "}); }, "ACME_Corp_admin.json"},
      {"administrator, empty organisation", [] { return ts::make_admin_document({.organisation = ""}); },
       "_admin.json"},
      {"administrator, organisation of spaces only", [] { return ts::make_admin_document({.organisation = "  "}); },
       "_admin.json"},
      {"member without names", [] { return ts::make_member_document({.firstname = "", .lastname = ""}); }, "_.json"},
      {"member with a hyphen", [] { return Docs::get().member; }, "Dupont_Jean_Luc.json"},
      {"member with accents", [] { return ts::make_member_document({.firstname = "Élodie", .lastname = "Müller"}); },
       "Müller_Élodie.json"},
      {"member named like an administrator file",
       [] { return ts::make_member_document({.firstname = "admin", .lastname = "ACME"}); }, "ACME_admin.json"},
      {"member with blank names around",
       [] { return ts::make_member_document({.firstname = "\u00a0Anne ", .lastname = " Roux\t"}); }, "Roux_Anne.json"},
      {"independent user trying to leave the folder",
       [] { return ts::make_independent_document({.firstname = "..", .lastname = "../.."}); }, "________.json"},
  };
  // Each case gets a new directory, so the listing must hold exactly one file, whose bytes equal
  // the imported document byte for byte.
  for (const auto& c : cases) {
    ServerDirectory dir;
    const std::string doc = c.make();
    auto name = dir.import(doc);
    ASSERT_TRUE(name) << c.name << ": " << format_directory_error(name.error());
    EXPECT_EQ(*name, c.file) << c.name;
    EXPECT_EQ(ts::list_names(dir.folder()), std::vector<std::string>{c.file}) << c.name;
    EXPECT_EQ(ts::read_file(dir.folder() / c.file), std::vector<std::uint8_t>(doc.begin(), doc.end())) << c.name;
  }
}

// Names a person may bear: 260 bytes as written, 236 once sanitised in the
// template (each virama becomes "_"), which left the temporary file written
// beside the document no room within 255 bytes.
constexpr std::string_view kLongFirstname = "കുഞ്ഞികൃഷ്ണൻ ഗോപാലകൃഷ്ണൻ നായർ";
// Used with kLongFirstname: the pair fits as written, and only twice() of this last name pushes a
// template name past 255 bytes.
constexpr std::string_view kLongLastname = "പുത്തൻവീട്ടിൽ വടക്കേപ്പുത്തൻപുരയിൽ പടിഞ്ഞാറേവീട്ടിൽ കിഴക്ക്";

// Concatenates text `times` times. Zero gives an empty string.
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Two such family names: past 255 bytes even sanitised.
std::string twice(std::string_view name) { return std::string(name) + " " + std::string(name); }

// A name that fits keeps the template's name; a longer one keeps its start,
// cut between characters, then "-", 16 digits of the SHA-256 of the whole
// sanitised name and the suffix, within 255 bytes.
TEST(DirectoryImport, ANameTooLongForTheFileSystemIsShortened) {
  struct Case {
    const char* name;
    std::string firstname;
    std::string lastname;
    // Case rows with an empty file name skip the exact comparison and are checked by the else
    // branch of the loop.
    std::string file;  // empty: a shortened name, checked for its form only
  };
  // Worked numbers: 125 + 1 + 124 + 5 = 255 bytes fits. With 125 + 1 + 125 + 5 = 256, the name
  // keeps 233 bytes, then "-", 16 hex digits and ".json", which is 255 again. 125 "é" make 250
  // bytes plus "_e.json", so only 116 fit (232 + 22 = 254), because 117 would reach 256. 42 "കു"
  // pairs of 6 bytes each keep 38 pairs (228 + 22 = 250). A lone extra "ക" would still fit, but it
  // is not split from its vowel sign.
  const std::vector<Case> cases = {
      {"260 bytes as written, 236 in the template", std::string(kLongFirstname), std::string(kLongLastname),
       sanitize_file_name(kLongLastname) + "_" + sanitize_file_name(kLongFirstname) + ".json"},
      {"exactly 255 bytes", std::string(124, 'b'), std::string(125, 'a'),
       std::string(125, 'a') + "_" + std::string(124, 'b') + ".json"},
      {"one byte over", std::string(125, 'b'), std::string(125, 'a'),
       std::string(125, 'a') + "_" + std::string(107, 'b') + "-bfaabf8e8dbb196b.json"},
      {"two-byte letters, never split", "e", repeated("é", 125), repeated("é", 116) + "-9c6928b292382600.json"},
      {"a letter keeps its vowel sign", "a", repeated("കു", 42), repeated("കു", 38) + "-ac35f772fb0a4321.json"},
      {"two family names", std::string(kLongFirstname), twice(kLongLastname), ""},
  };
  // Besides the name itself, each case checks that the name stays within 255 bytes, is valid
  // UTF-8, is the only file present, lists with the unshortened names from the document, and comes
  // back unchanged when the same document is imported again.
  for (const auto& c : cases) {
    ServerDirectory dir;
    auto name = dir.import(ts::make_member_document({.firstname = c.firstname, .lastname = c.lastname}));
    ASSERT_TRUE(name) << c.name << ": " << format_directory_error(name.error());
    EXPECT_LE(name->size(), 255u) << c.name;
    EXPECT_TRUE(velnari_commun::utf8_code_points(*name).has_value()) << c.name;
    if (!c.file.empty()) {
      EXPECT_EQ(*name, c.file) << c.name;
    } else {
      // When the digest is not pinned, the kept start must be a prefix of the whole sanitised
      // name. The tail from the last "-" must be 22 bytes, which is "-", 16 digits and ".json".
      const std::string whole = sanitize_file_name(c.lastname) + "_" + sanitize_file_name(c.firstname);
      const std::size_t dash = name->rfind('-');
      ASSERT_NE(dash, std::string::npos) << c.name;
      EXPECT_TRUE(whole.starts_with(name->substr(0, dash))) << c.name;
      EXPECT_EQ(name->size() - dash, std::string_view("-0123456789abcdef.json").size()) << c.name;
    }
    EXPECT_EQ(ts::list_names(dir.folder()), std::vector<std::string>{*name}) << c.name;
    auto entries = dir.list();
    ASSERT_TRUE(entries) << c.name;
    ASSERT_EQ(entries->size(), 1u) << c.name;
    EXPECT_EQ((*entries)[0].file_name, *name) << c.name;
    EXPECT_EQ((*entries)[0].firstname, c.firstname) << c.name;
    EXPECT_EQ((*entries)[0].lastname, c.lastname) << c.name;
    // Importing again with the same names and key must give the same shortened name, so the
    // shortening is deterministic and a re-import replaces the file rather than adding a second
    // one.
    EXPECT_EQ(dir.import(ts::make_member_document({.firstname = c.firstname, .lastname = c.lastname})), *name)
        << c.name << ": the same name again";
  }
}

TEST(DirectoryImport, AnOrganisationTooLongForTheFileSystemIsShortened) {
  struct Case {
    const char* name;
    std::string organisation;
    std::string file;
  };
  // 244 + "_admin.json" (11) = 255 fits. At 245 bytes the organisation keeps 227, then "-", 16
  // digits and "_admin.json" (227 + 17 + 11 = 255), so the "_admin" suffix stays after the digest.
  const Case cases[] = {
      {"exactly 255 bytes", std::string(244, 'o'), std::string(244, 'o') + "_admin.json"},
      {"one byte over", std::string(245, 'o'), std::string(227, 'o') + "-3e52ddd499ac39da_admin.json"},
  };
  for (const auto& c : cases) {
    ServerDirectory dir;
    auto name = dir.import(ts::make_admin_document({.organisation = c.organisation}));
    ASSERT_TRUE(name) << c.name << ": " << format_directory_error(name.error());
    EXPECT_EQ(*name, c.file) << c.name;
    auto entries = dir.list();
    ASSERT_TRUE(entries && entries->size() == 1u) << c.name;
    // The listing gives the full organisation from the document, not the shortened file name.
    EXPECT_EQ((*entries)[0].organisation, c.organisation) << c.name;
  }
}

// Shortened to the same start: the digest of the whole keeps them two.
TEST(DirectoryImport, LongNamesThatDifferOnlyAtTheirEndStayTwoContacts) {
  ServerDirectory dir;
  const std::string lastname = twice(kLongLastname);
  // Replaces the last three bytes of the first name with "ൻ", so the two first names differ only
  // at their end.
  const std::string other_firstname = std::string(kLongFirstname.substr(0, kLongFirstname.size() - 3)) + "ൻ";
  const std::string bob = ts::make_member_document(
      {.key = FixtureKey::Bob, .firstname = std::string(kLongFirstname), .lastname = lastname});
  const std::string carol =
      ts::make_member_document({.key = FixtureKey::Carol, .firstname = other_firstname, .lastname = lastname});
  // Bob and Carol are different keys. If both names shortened to one file, the second import would
  // be refused as name_taken, so success here shows the names differ.
  auto first = dir.import(bob);
  auto second = dir.import(carol);
  ASSERT_TRUE(first) << format_directory_error(first.error());
  ASSERT_TRUE(second) << format_directory_error(second.error());
  // Both names put the doubled last name first, so the cut falls inside it and the two starts
  // before the last "-" are equal. Only the digest of the whole name, which includes the differing
  // first names, tells the two files apart.
  EXPECT_EQ(first->substr(0, first->rfind('-')), second->substr(0, second->rfind('-')));
  EXPECT_NE(*first, *second);
  EXPECT_EQ(ts::list_names(dir.folder()).size(), 2u);
  EXPECT_EQ(ts::read_file(dir.folder() / *first), std::vector<std::uint8_t>(bob.begin(), bob.end()));
  EXPECT_EQ(ts::read_file(dir.folder() / *second), std::vector<std::uint8_t>(carol.begin(), carol.end()));
  auto entries = dir.list();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  // find_entry looks the entry up by file name, so the check lands on Carol's document whatever
  // order list() gives.
  const ContactEntry* kept = find_entry(*entries, *second);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->firstname, other_firstname);
  EXPECT_EQ(kept->fingerprint, ts::fixture_fingerprint(FixtureKey::Carol));
}

TEST(DirectoryImport, RefusedDocumentsWriteNothing) {
  struct Case {
    const char* name;
    std::function<std::string()> make;
    DirectoryError expected;
    // type_read is false only where the document has no readable document_type. Those refusals
    // leave the directory folder uncreated.
    bool type_read;  // the folder is created once the type reads, and stays
  };
  // The sender-key document is refused by import as an unknown type, even though load_contact_key
  // accepts it. A missing signature counts as malformed JSON, a changed signed field as modified,
  // and expiry or a not-yet-valid window as out of date.
  const std::vector<Case> cases = {
      {"sender key", [] { return ts::make_from_message_document(FixtureKey::Dave, "E", "R"); },
       DirectoryError::unknown_type("cle_message_non_verifiee"), true},
      {"unknown type", [] { return std::string(R"({"document_type":"cle_autre"})"); },
       DirectoryError::unknown_type("cle_autre"), true},
      {"no document type", [] { return ts::without_field(Docs::get().admin, "document_type"); },
       DirectoryError::malformed_json(), false},
      {"not JSON", [] { return std::string("{"); }, DirectoryError::malformed_json(), false},
      {"administrator without signature", [] { return ts::without_field(Docs::get().admin, "signature"); },
       DirectoryError::malformed_json(), true},
      {"expired administrator", [] { return ts::make_admin_document({.defect = DocumentDefect::Expired}); },
       DirectoryError::out_of_date(), true},
      {"administrator with a changed organisation",
       [] { return ts::with_field(Docs::get().admin, "organisation", "ACME"); }, DirectoryError::modified(), true},
      {"member, bad own signature", [] { return ts::make_member_document({.defect = DocumentDefect::BadSignature}); },
       DirectoryError::modified(), true},
      {"member, not yet valid", [] { return ts::make_member_document({.defect = DocumentDefect::NotYetValid}); },
       DirectoryError::out_of_date(), true},
      {"independent user, bad signature",
       [] { return ts::make_independent_document({.defect = DocumentDefect::BadSignature}); },
       DirectoryError::modified(), true},
      {"independent user, expired", [] { return ts::make_independent_document({.defect = DocumentDefect::Expired}); },
       DirectoryError::out_of_date(), true},
  };
  for (const auto& c : cases) {
    ServerDirectory dir;
    auto name = dir.import(c.make());
    ASSERT_FALSE(name) << c.name;
    EXPECT_EQ(name.error(), c.expected) << c.name;
    // ASSERT rather than EXPECT stops the case early, so list_names runs only on a folder that
    // exists.
    ASSERT_EQ(std::filesystem::exists(dir.folder()), c.type_read) << c.name;
    if (c.type_read) {
      EXPECT_TRUE(ts::list_names(dir.folder()).empty()) << c.name;
    }
  }
}

// The name a document takes may already hold the document of another key: a
// namesake, an administrator's document under a member's name, a file that no
// longer reads. That file stays, and the import says why.
TEST(DirectoryImport, NeverReplacesTheDocumentOfAnotherKey) {
  // The stored document is written straight to the named file with put, bypassing import, so that
  // any prior content can be set up.
  const std::string member = Docs::get().member;  // Bob, "Dupont_Jean_Luc.json"
  struct Case {
    const char* name;
    const char* file;
    std::function<std::string()> stored;
    std::function<std::string()> imported;
    bool replaced;
  };
  // A file is replaced only when the key is the same: Bob's member document over Bob's sender-key
  // document, and an admin renewed with a later created_at. A namesake of another key, another
  // admin of the same organisation, or a file that does not parse is kept, and the import reports
  // name_taken.
  const std::vector<Case> cases = {
      {"namesake member", "Dupont_Jean_Luc.json", [&] { return member; },
       [] { return ts::make_member_document({.key = FixtureKey::Carol}); }, false},
      {"sender key of another key", "Dupont_Jean_Luc.json",
       [] { return ts::make_from_message_document(FixtureKey::Dave, "Jean-Luc", "Dupont"); }, [&] { return member; },
       false},
      {"sender key of the same key", "Dupont_Jean_Luc.json",
       [] { return ts::make_from_message_document(FixtureKey::Bob, "Jean-Luc", "Dupont"); }, [&] { return member; },
       true},
      {"independent namesake", "Dupont_Jean_Luc.json",
       [] { return ts::make_independent_document({.firstname = "Jean-Luc", .lastname = "Dupont"}); },
       [&] { return member; }, false},
      {"member named like the administrator file", "ACME_admin.json",
       [] { return ts::make_member_document({.firstname = "admin", .lastname = "ACME"}); },
       [] { return ts::make_admin_document({.organisation = "ACME"}); }, false},
      {"administrator renewed", "ACME_Corp_admin.json", [] { return Docs::get().admin; },
       [] { return ts::make_admin_document({.created_at = 1700000500}); }, true},
      {"other administrator of the same organisation", "ACME_Corp_admin.json", [] { return Docs::get().admin; },
       [] { return ts::make_admin_document({.key = FixtureKey::Admin2}); }, false},
      {"file that does not read", "Dupont_Jean_Luc.json", [] { return std::string("{"); }, [&] { return member; },
       false},
  };
  for (const auto& c : cases) {
    ServerDirectory dir;
    const std::string stored = c.stored();
    const std::string imported = c.imported();
    dir.put(c.file, stored);
    auto name = dir.import(imported);
    const auto held_bytes = ts::read_file(dir.folder() / c.file);
    const std::string now_held(held_bytes.begin(), held_bytes.end());
    if (c.replaced) {
      EXPECT_EQ(name, std::string(c.file)) << c.name;
      EXPECT_EQ(now_held, imported) << c.name;
    } else {
      // Comparing with std::unexpected checks both that the import failed and which error and file
      // name it reported.
      EXPECT_EQ(name, std::unexpected(DirectoryError::name_taken(c.file))) << c.name;
      EXPECT_EQ(now_held, stored) << c.name;
    }
    // The listing must still show only the one name, with no second file or leftover temporary
    // file beside it.
    EXPECT_EQ(ts::list_names(dir.folder()), std::vector<std::string>{c.file}) << c.name;
  }
}

// With the issuing admin already in the directory, a member document with the WrongIssuer defect
// is refused as modified rather than imported with a status.
TEST(DirectoryImport, MemberCountersignedWronglyByAKnownAdministrator) {
  ServerDirectory dir;
  ASSERT_TRUE(dir.import(Docs::get().admin));
  auto name = dir.import(ts::make_member_document({.defect = DocumentDefect::WrongIssuer}));
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(), DirectoryError::modified());
}

// The folder must not exist before the first import, which creates it.
TEST(DirectoryImport, ImportListExportRemove) {
  ServerDirectory dir;
  ASSERT_FALSE(std::filesystem::exists(dir.folder()));
  auto admin = dir.import(Docs::get().admin);
  ASSERT_TRUE(admin);
  auto member = dir.import(Docs::get().member);
  ASSERT_TRUE(member);
  // A later import of the same names and key replaces the file.
  const std::string newer = ts::make_member_document({.role = "Directeur financier"});
  ASSERT_EQ(dir.import(newer), *member);

  // In this test the member entry comes first and carries the role from the newer document, so the
  // replacement is what gets listed.
  auto entries = dir.list();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].file_name, "Dupont_Jean_Luc.json");
  EXPECT_EQ((*entries)[0].role, "Directeur financier");
  EXPECT_EQ((*entries)[1].file_name, "ACME_Corp_admin.json");

  // Export gives back the stored bytes, which are those of the newer document rather than the
  // first one imported.
  auto exported = read_contact_document(dir.data(), kServer, *member);
  ASSERT_TRUE(exported);
  EXPECT_EQ(*exported, std::vector<std::uint8_t>(newer.begin(), newer.end()));

  ASSERT_TRUE(remove_contact_document(dir.data(), kServer, *member));
  auto after = dir.list();
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].kind, ContactKind::Admin);

  // A second removal of the same name fails with an io error carrying the system's text. Reading
  // the removed name also fails with Kind::Io.
  auto again = remove_contact_document(dir.data(), kServer, *member);
  ASSERT_FALSE(again);
  EXPECT_EQ(format_directory_error(again.error()), "erreur système : No such file or directory");
  auto gone = read_contact_document(dir.data(), kServer, *member);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, DirectoryError::Kind::Io);
}

// A contact's document says who the user talks to: whatever the umask, and
// also over a document an earlier version left readable to others.
TEST(DirectoryImport, DocumentsAreTheUsersAlone) {
  // Masks with 07777 so that set-id and sticky bits count too. A failed stat gives 0, which can
  // never equal 0600.
  const auto mode_of = [](const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777u : 0u;
  };
  ServerDirectory dir;
  // With umask 0, a file created without an explicit mode would be readable by others, so the 0600
  // checks below show that the import sets the mode itself.
  const mode_t old_umask = ::umask(0);
  auto first = dir.import(Docs::get().member);
  ASSERT_TRUE(first);
  ::chmod((dir.folder() / *first).c_str(), 0644);
  // Re-imports over the file just made 0644, so the test checks that a replacement also tightens
  // an existing readable file.
  auto again = dir.import(ts::make_member_document({.role = "Directeur financier"}));
  auto admin = dir.import(Docs::get().admin);
  ::umask(old_umask);
  // The umask is restored before these ASSERTs, because a failing ASSERT returns at once and would
  // otherwise leave the process umask at 0.
  ASSERT_TRUE(again);
  ASSERT_TRUE(admin);
  EXPECT_EQ(mode_of(dir.folder() / *again), 0600u);
  EXPECT_EQ(mode_of(dir.folder() / *admin), 0600u);
}

// load_contact_key checks neither signatures nor dates: a member with a bad signature, an expired
// independent user and an unverified sender key all load, with their names, key and the file's
// exact bytes.
TEST(DirectoryContactKey, TrustsTheDocumentAsHeld) {
  ServerDirectory dir;
  dir.put("admin.json", Docs::get().admin);
  dir.put("altere.json", ts::make_member_document({.defect = DocumentDefect::BadSignature}));
  dir.put("independant.json", ts::make_independent_document({.defect = DocumentDefect::Expired}));
  dir.put("message.json", ts::make_from_message_document(FixtureKey::Dave, "Eve", "Roux"));
  dir.put("sans_cle.json", ts::without_field(Docs::get().member, "key_public"));
  dir.put("sans_type.json", ts::without_field(Docs::get().member, "document_type"));

  struct Case {
    const char* file;
    FixtureKey key;
    const char* first;
    const char* last;
  };
  const Case ok[] = {{"altere.json", FixtureKey::Bob, "Jean-Luc", "Dupont"},
                     {"independant.json", FixtureKey::Carol, "Lucie", "Bernard"},
                     {"message.json", FixtureKey::Dave, "Eve", "Roux"}};
  for (const auto& c : ok) {
    auto contact = load_contact_key(dir.data(), kServer, c.file);
    ASSERT_TRUE(contact) << c.file;
    EXPECT_EQ(contact->firstname, c.first);
    EXPECT_EQ(contact->lastname, c.last);
    EXPECT_EQ(rsa_core::public_key_fingerprint(contact->public_key), ts::fixture_fingerprint(c.key));
    EXPECT_EQ(contact->bytes, ts::read_file(dir.folder() / c.file));
  }
  // Only admin documents are refused by type. A missing key_public or document_type is malformed,
  // and an absent file gives an io error.
  EXPECT_EQ(load_contact_key(dir.data(), kServer, "admin.json").error(), DirectoryError::unknown_type("cle_admin"));
  EXPECT_EQ(load_contact_key(dir.data(), kServer, "sans_cle.json").error(), DirectoryError::malformed_json());
  EXPECT_EQ(load_contact_key(dir.data(), kServer, "sans_type.json").error(), DirectoryError::malformed_json());
  EXPECT_EQ(load_contact_key(dir.data(), kServer, "absent.json").error().kind, DirectoryError::Kind::Io);
}

TEST(DirectoryContactFiles, NamesNeverLeaveTheFolder) {
  ServerDirectory dir;
  dir.put("bon.json", Docs::get().member);
  // Writes a file next to the server's data. It must still exist after the attempts below,
  // including removing "../identity.json".
  const std::filesystem::path outside = dir.data() / "servers" / std::string(kServer) / "identity.json";
  ts::write_file(outside, Docs::get().member);
  // The sanitising never gives these, and the file operations refuse them whoever asks.
  for (const std::string& name : {std::string("../identity.json"), std::string(), std::string("."), std::string(".."),
                                  std::string("/"), std::string("sous/bon.json"), std::string("bon.json\0.txt", 13)}) {
    // Every name here gives an io error from all three operations alike, whether it is empty, ".",
    // "..", has a separator, or has an embedded NUL.
    EXPECT_EQ(load_contact_key(dir.data(), kServer, name).error().kind, DirectoryError::Kind::Io) << name;
    EXPECT_EQ(read_contact_document(dir.data(), kServer, name).error().kind, DirectoryError::Kind::Io) << name;
    EXPECT_EQ(remove_contact_document(dir.data(), kServer, name).error().kind, DirectoryError::Kind::Io) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(outside));
  // Removing "", "." or "/" must also leave the directory folder itself in place.
  EXPECT_TRUE(std::filesystem::exists(dir.folder()));
}

// On success verify_admin_document gives the admin's public key.
TEST(DirectoryVerification, AdministratorDocument) {
  auto key = verify_admin_document(ServerDirectory::as_span(Docs::get().admin));
  ASSERT_TRUE(key);
  EXPECT_EQ(rsa_core::public_key_fingerprint(*key), ts::fixture_fingerprint(FixtureKey::Admin1));

  const std::string expired = ts::make_admin_document({.defect = DocumentDefect::NotYetValid});
  // A document that is not yet valid is refused as out of date, just like an expired one.
  EXPECT_EQ(verify_admin_document(ServerDirectory::as_span(expired)).error(), DirectoryError::out_of_date());
  // The document is both expired and badly signed, and the error is modified, so the signature
  // check comes first.
  const std::string bad =
      ts::make_admin_document({.window = ts::kExpiredWindow, .defect = DocumentDefect::BadSignature});
  EXPECT_EQ(verify_admin_document(ServerDirectory::as_span(bad)).error(), DirectoryError::modified());
  EXPECT_EQ(verify_admin_document(ServerDirectory::as_span(Docs::get().member)).error(),
            DirectoryError::malformed_json());
  // An admin_key_public of "AAAA" that cannot be read as a key counts as malformed, not as
  // modified.
  const std::string odd = ts::with_field(Docs::get().admin, "admin_key_public", "AAAA");
  EXPECT_EQ(verify_admin_document(ServerDirectory::as_span(odd)).error(), DirectoryError::malformed_json());
}

// verify_org_certificate gives a value carrying a status for any member document, even one whose
// admin signature is wrong. Only a document that is not a member certificate, such as an admin
// document, is an error.
TEST(DirectoryVerification, OrganisationCertificateAgainstOneKey) {
  const auto member = ServerDirectory::as_span(Docs::get().member);
  auto trusted = verify_org_certificate(member, ts::fixture_public_key(FixtureKey::Admin1));
  ASSERT_TRUE(trusted);
  EXPECT_EQ(trusted->status, ContactStatus::Trusted);
  EXPECT_EQ(rsa_core::public_key_fingerprint(trusted->key), ts::fixture_fingerprint(FixtureKey::Bob));
  EXPECT_EQ(trusted->document.identity, (Identity{"Jean-Luc", "Dupont"}));

  auto other = verify_org_certificate(member, ts::fixture_public_key(FixtureKey::Admin2));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, ContactStatus::UnknownAdmin);

  const std::string forged = ts::make_member_document({.defect = DocumentDefect::BadAdminSignature});
  auto bad = verify_org_certificate(ServerDirectory::as_span(forged), ts::fixture_public_key(FixtureKey::Admin1));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, ContactStatus::InvalidModified);

  EXPECT_EQ(
      verify_org_certificate(ServerDirectory::as_span(Docs::get().admin), ts::fixture_public_key(FixtureKey::Admin1))
          .error(),
      DirectoryError::malformed_json());
}

// verify_sender_certificate checks the member against the admin documents held in the server's
// directory. With none it gives UnknownAdmin, and with two admins, one of them the issuer, it
// gives Trusted.
TEST(DirectoryVerification, SenderCertificateAgainstTheServersAdministrators) {
  ServerDirectory dir;
  const auto member = ServerDirectory::as_span(Docs::get().member);
  auto unknown = verify_sender_certificate(dir.data(), kServer, member);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, ContactStatus::UnknownAdmin);

  dir.put("autre_admin.json", ts::make_admin_document({.key = FixtureKey::Admin2, .organisation = "Autre"}));
  dir.put("admin.json", Docs::get().admin);
  auto trusted = verify_sender_certificate(dir.data(), kServer, member);
  ASSERT_TRUE(trusted);
  EXPECT_EQ(trusted->status, ContactStatus::Trusted);

  const std::string expired = ts::make_member_document({.defect = DocumentDefect::Expired});
  // An expired member gives the InvalidOutOfDate status, not an error. Only a document that cannot
  // be read, such as "[]", gives malformed_json.
  auto late = verify_sender_certificate(dir.data(), kServer, ServerDirectory::as_span(expired));
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, ContactStatus::InvalidOutOfDate);

  EXPECT_EQ(verify_sender_certificate(dir.data(), kServer, ServerDirectory::as_span("[]")).error(),
            DirectoryError::malformed_json());
}

// org_certificate_identity reads the names from a member document even when its signature is bad.
// For an admin document it gives an empty result.
TEST(DirectoryVerification, CertificateIdentityIsNotVerified) {
  const std::string forged =
      ts::make_member_document({.firstname = "Élodie", .lastname = "Müller", .defect = DocumentDefect::BadSignature});
  EXPECT_EQ(org_certificate_identity(ServerDirectory::as_span(forged)), (Identity{"Élodie", "Müller"}));
  EXPECT_FALSE(org_certificate_identity(ServerDirectory::as_span(Docs::get().admin)));
}

}  // namespace
}  // namespace reraderavi
