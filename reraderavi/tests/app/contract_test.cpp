// The window's meta-object against the window contract, written out here as
// the pages and the controller rely on it: every property with its type,
// initial value and change signal, every list model with its row roles, and
// every callback with its arguments.

#include "reraderavi/app/app_window.hpp"

#include "app/qt_print.hpp"

#include <gtest/gtest.h>

#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace reraderavi::app {
namespace {

// The four value types the contract tables use; meta_type_of maps each one to the meta-type the
// property must declare, with Page standing for the PageNumber enum rather than a plain int.
enum class Kind { Text, Bool, Int, Page };

// One row of the value-property table: the property's name, its declared kind and the value a
// freshly built AppWindow must read.
struct ValueProperty {
  const char* name;
  Kind kind;
  // For a Page property this holds a plain int, and as_page converts it before any comparison with
  // what the window reads.
  QVariant initial;
};

// Text properties start empty unless an initial text is given, as window_title's is; the text is
// taken as UTF-8.
ValueProperty text(const char* name, const char* initial = "") {
  return {name, Kind::Text, QString::fromUtf8(initial)};
}
// Every flag of the contract starts false, so the helper takes no initial value.
ValueProperty flag(const char* name) { return {name, Kind::Bool, false}; }
ValueProperty number(const char* name, int initial) { return {name, Kind::Int, initial}; }
ValueProperty page(const char* name, int initial) { return {name, Kind::Page, initial}; }

// Every property that is not a list model, in the contract's order.
std::vector<ValueProperty> value_properties() {
  // The initial values here are what a default-constructed window must read: the scores start at
  // -1 rather than 0, and current_page at page 0.
  return {
      // general properties
      page("current_page", 0),
      text("window_title", "velnari-messagerie"),
      text("app_version"),
      text("third_party_licences_text"),
      text("end_user_agreement_text"),
      flag("permanent_connection_checked"),
      flag("content_key_unlocked"),
      // application password
      text("first_run_password_input"),
      text("first_run_confirm_input"),
      number("first_run_password_score", -1),
      text("first_run_password_strength_text"),
      text("first_run_password_warning"),
      text("first_run_password_suggestion"),
      flag("app_password_creation_busy"),
      text("app_password_creation_status"),
      text("unlock_password_input"),
      flag("unlock_busy"),
      text("unlock_status"),
      text("current_app_password_input"),
      text("new_app_password_input"),
      text("confirm_app_password_input"),
      number("new_app_password_score", -1),
      text("new_app_password_strength_text"),
      text("new_app_password_warning"),
      text("new_app_password_suggestion"),
      flag("app_password_change_busy"),
      text("app_password_change_status"),
      // encryption key
      flag("key_exists"),
      flag("key_page_unlocked"),
      text("key_fingerprint_text"),
      flag("key_creation_form_shown"),
      text("key_creation_password_input"),
      text("key_creation_confirm_input"),
      number("key_creation_password_score", -1),
      text("key_creation_password_strength_text"),
      text("key_creation_password_warning"),
      text("key_creation_password_suggestion"),
      flag("key_creation_busy"),
      text("key_creation_status"),
      text("private_key_path"),
      text("key_import_password_input"),
      flag("key_import_busy"),
      text("key_import_status"),
      text("key_unlock_password_input"),
      flag("key_unlock_busy"),
      text("key_unlock_status"),
      text("current_key_password_input"),
      text("new_key_password_input"),
      text("confirm_key_password_input"),
      number("new_key_password_score", -1),
      text("new_key_password_strength_text"),
      text("new_key_password_warning"),
      text("new_key_password_suggestion"),
      flag("key_password_change_busy"),
      text("key_password_change_status"),
      text("signature_request_firstname_input"),
      text("signature_request_lastname_input"),
      text("signature_request_role_input"),
      flag("signature_request_busy"),
      text("signature_request_status"),
      flag("private_key_export_busy"),
      text("private_key_export_status"),
      text("server_unlock_server_id"),
      text("server_unlock_server_label"),
      text("server_unlock_password_input"),
      flag("server_unlock_busy"),
      text("server_unlock_status"),
      // servers, home page and permanent connection
      text("servers_status"),
      flag("servers_busy"),
      text("admin_folder_path"),
      text("current_server_id"),
      text("current_server_label"),
      text("server_connection_text"),
      text("server_identity_text"),
      flag("server_info_update_busy"),
      text("server_info_update_status"),
      text("server_deletion_id"),
      text("server_deletion_label"),
      text("rename_server_id"),
      text("rename_server_input"),
      flag("home_busy"),
      text("home_status"),
      text("home_sync_report"),
      // directory
      flag("directory_busy"),
      text("directory_status"),
      text("key_document_path"),
      text("contact_removal_id"),
      text("contact_removal_label"),
      // conversations
      text("conversations_status"),
      text("conversations_sync_report"),
      flag("conversations_sync_busy"),
      text("current_thread_title"),
      text("thread_status"),
      flag("thread_sync_busy"),
      flag("send_busy"),
      text("message_draft"),
  };
}

// A row field as the model gives it: a text or a flag.
struct Role {
  const char* name;
  Kind kind;
};

// One row of the list-model table: the model property's name, its row roles in the row type's
// field order, and a way to fill it with a single known row.
struct ModelProperty {
  const char* name;
  std::vector<Role> roles;
  // Installs one row whose texts are their field names and whose flags are true.
  std::function<void(AppWindow&)> install_one_row;
};

// Each role list follows the row type's field order, because check_empty_model_and_roles requires
// the model's role ids to rise in the listed order.
std::vector<Role> server_item_roles() {
  return {{"url", Kind::Text}, {"label", Kind::Text}, {"server_id", Kind::Text}, {"server_user_id", Kind::Text}};
}
std::vector<Role> thread_item_roles() {
  return {{"contact_name", Kind::Text}, {"thread_id", Kind::Text}, {"age_text", Kind::Text}, {"unread", Kind::Bool}};
}
// This row type has no flag role, so check_replaced_model compares every one of its roles as text.
std::vector<Role> pending_contact_item_roles() {
  return {{"preview", Kind::Text},         {"key", Kind::Text},  {"sender_name", Kind::Text},
          {"kind_label", Kind::Text},      {"role", Kind::Text}, {"organisation", Kind::Text},
          {"fingerprint_text", Kind::Text}};
}
std::vector<Role> message_item_roles() {
  return {{"content", Kind::Text}, {"delivery_label", Kind::Text}, {"age_text", Kind::Text}, {"from_me", Kind::Bool}};
}
std::vector<Role> failed_send_item_roles() { return {{"error_text", Kind::Text}, {"local_id", Kind::Text}}; }
// Both directory models share these roles and the row that contact_row builds.
std::vector<Role> contact_item_roles() {
  return {{"file_name", Kind::Text},  {"fingerprint_text", Kind::Text}, {"firstname", Kind::Text},
          {"kind_label", Kind::Text}, {"lastname", Kind::Text},         {"organisation", Kind::Text},
          {"role", Kind::Text},       {"status_label", Kind::Text},     {"status_ok", Kind::Bool}};
}

// Each text field holds its own role name and the one flag is true, which is exactly what
// check_replaced_model expects to read back from row 0.
ContactItem contact_row() {
  return {.file_name = "file_name",
          .fingerprint_text = "fingerprint_text",
          .firstname = "firstname",
          .kind_label = "kind_label",
          .lastname = "lastname",
          .organisation = "organisation",
          .role = "role",
          .status_label = "status_label",
          .status_ok = true};
}

// The seven list models, in the contract's order.
std::vector<ModelProperty> model_properties() {
  // Each installer sets one row through the window's public setter, naming every text field after
  // its role so that the value read through a role shows which field it came from.
  return {
      {"servers_model", server_item_roles(),
       [](AppWindow& w) {
         w.set_servers_model(
             {{.url = "url", .label = "label", .server_id = "server_id", .server_user_id = "server_user_id"}});
       }},
      {"directory_admins_model", contact_item_roles(),
       [](AppWindow& w) { w.set_directory_admins_model({contact_row()}); }},
      {"directory_users_model", contact_item_roles(),
       [](AppWindow& w) { w.set_directory_users_model({contact_row()}); }},
      {"threads_model", thread_item_roles(),
       [](AppWindow& w) {
         w.set_threads_model(
             {{.contact_name = "contact_name", .thread_id = "thread_id", .age_text = "age_text", .unread = true}});
       }},
      {"pending_contacts_model", pending_contact_item_roles(),
       [](AppWindow& w) {
         w.set_pending_contacts_model({{.preview = "preview",
                                        .key = "key",
                                        .sender_name = "sender_name",
                                        .kind_label = "kind_label",
                                        .role = "role",
                                        .organisation = "organisation",
                                        .fingerprint_text = "fingerprint_text"}});
       }},
      {"messages_model", message_item_roles(),
       [](AppWindow& w) {
         w.set_messages_model(
             {{.content = "content", .delivery_label = "delivery_label", .age_text = "age_text", .from_me = true}});
       }},
      {"failed_sends_model", failed_send_item_roles(),
       [](AppWindow& w) { w.set_failed_sends_model({{.error_text = "error_text", .local_id = "local_id"}}); }},
  };
}

using Calls = std::vector<std::pair<std::string, QVariantList>>;

// The argument types a callback may take; callback_method spells them as "QString", "int" and
// "bool" in a method signature, and arguments_for picks a sample value for each.
enum class Arg { Text, Int, Bool };

// One row of the callback table: the invokable method's name, its argument types in order, and a
// function that installs a recording handler for it through the window's on_ setter.
struct Callback {
  const char* name;
  std::vector<Arg> args;
  // Registers a handler that records its callback's name and arguments.
  void (*record_into)(AppWindow&, Calls&);
};

// Each handler is also handed the window whose callback ran.
#define CB_NONE(n)                              \
  {                                             \
    #n, {}, [](AppWindow& w, Calls& calls) {    \
      w.on_##n([&calls, &w](AppWindow& shown) { \
        EXPECT_EQ(&shown, &w);                  \
        calls.push_back({#n, {}});              \
      });                                       \
    }                                           \
  }
// The handler gets the window and the text, and records the text as a one-element QVariantList, so
// the test can compare it with the list it passed to invoke.
#define CB_TEXT(n)                                                \
  {                                                               \
    #n, {Arg::Text}, [](AppWindow& w, Calls& calls) {             \
      w.on_##n([&calls, &w](AppWindow& shown, const QString& a) { \
        EXPECT_EQ(&shown, &w);                                    \
        calls.push_back({#n, {a}});                               \
      });                                                         \
    }                                                             \
  }
// Same as CB_TEXT with an int argument, recorded as an int QVariant.
#define CB_INT(n)                                      \
  {                                                    \
    #n, {Arg::Int}, [](AppWindow& w, Calls& calls) {   \
      w.on_##n([&calls, &w](AppWindow& shown, int a) { \
        EXPECT_EQ(&shown, &w);                         \
        calls.push_back({#n, {a}});                    \
      });                                              \
    }                                                  \
  }
// Same as CB_TEXT with a bool argument.
#define CB_BOOL(n)                                      \
  {                                                     \
    #n, {Arg::Bool}, [](AppWindow& w, Calls& calls) {   \
      w.on_##n([&calls, &w](AppWindow& shown, bool a) { \
        EXPECT_EQ(&shown, &w);                          \
        calls.push_back({#n, {a}});                     \
      });                                               \
    }                                                   \
  }
// Records both texts in the order received, so a callback that swapped its identifier and label
// would fail ACallbackRunsItsOwnHandlerWithItsArguments.
#define CB_TWO_TEXTS(n)                                                             \
  {                                                                                 \
    #n, {Arg::Text, Arg::Text}, [](AppWindow& w, Calls& calls) {                    \
      w.on_##n([&calls, &w](AppWindow& shown, const QString& a, const QString& b) { \
        EXPECT_EQ(&shown, &w);                                                      \
        calls.push_back({#n, {a, b}});                                              \
      });                                                                           \
    }                                                                               \
  }

// The 49 callbacks in registration order. Identifiers come first where a
// callback takes an identifier and a label.
std::vector<Callback> callbacks() {
  // No callback here takes more than two arguments, which is why invoke has only two argument
  // slots.
  return {
      CB_NONE(choose_start_page),
      CB_NONE(open_theme_page),
      CB_NONE(open_information_page),
      CB_INT(choose_theme),
      CB_BOOL(set_permanent_connection),
      CB_TEXT(first_run_password_edited),
      CB_TEXT(key_creation_password_edited),
      CB_TEXT(new_app_password_edited),
      CB_TEXT(new_key_password_edited),
      CB_NONE(create_app_password),
      CB_NONE(unlock_application),
      CB_NONE(choose_admin_folder),
      CB_NONE(add_server_from_folder),
      CB_TEXT(delete_server),
      CB_TWO_TEXTS(rename_open_server),
      CB_TWO_TEXTS(open_server),
      CB_NONE(update_server_connection),
      CB_NONE(open_server_directory),
      CB_TEXT(export_directory_document),
      CB_NONE(export_my_certificate),
      CB_NONE(choose_key_document),
      CB_NONE(import_key_document),
      CB_TEXT(remove_contact),
      CB_TWO_TEXTS(open_server_conversations),
      CB_TWO_TEXTS(unlock_key_for_server),
      CB_NONE(load_home_servers),
      CB_TEXT(discuss_with_contact),
      CB_NONE(switch_to_conversations),
      CB_NONE(switch_to_directory),
      CB_TEXT(open_conversation),
      CB_NONE(sync_conversations),
      CB_TEXT(confirm_contact),
      CB_TEXT(reject_contact),
      CB_NONE(sync_thread),
      CB_NONE(send_message),
      CB_TEXT(retry_send),
      CB_NONE(open_key_page),
      CB_NONE(create_key),
      CB_NONE(unlock_key),
      CB_NONE(choose_private_key_file),
      CB_NONE(import_received_key),
      CB_NONE(export_signature_request),
      CB_NONE(export_private_key),
      CB_NONE(open_settings),
      CB_NONE(open_servers_page),
      CB_NONE(go_back),
      CB_NONE(submit_app_password_change),
      CB_NONE(submit_key_password_change),
      CB_NONE(lock_application),
  };
}

#undef CB_NONE
#undef CB_TEXT
#undef CB_INT
#undef CB_BOOL
#undef CB_TWO_TEXTS

// The static meta-object lets the table checks look up properties and methods without building a
// window.
const QMetaObject& meta() { return AppWindow::staticMetaObject; }

// An unknown name gives index -1, and property(-1) is an invalid QMetaProperty, which each check
// rejects through isValid before using it.
QMetaProperty property_named(const char* name) { return meta().property(meta().indexOfProperty(name)); }

// One spy on the change signal of every property of the contract.
class ChangeSpies {
 public:
  // The spies watch one window only. A property with no change signal gets no spy at all, and
  // check_type_initial_value_and_access and check_empty_model_and_roles report that instead.
  explicit ChangeSpies(AppWindow& window) {
    for (const auto& p : value_properties()) add(window, p.name);
    for (const auto& m : model_properties()) add(window, m.name);
  }
  // The names whose signal fired since the last call, with their counts.
  std::map<std::string, qsizetype> take() {
    std::map<std::string, qsizetype> fired;
    // An empty result therefore means that no change signal of any contract property fired since
    // the last take.
    for (auto& [name, spy] : spies_)
      if (!spy->isEmpty()) {
        // The count is read and then the spy is cleared, so each take reports only what happened
        // since the previous one.
        fired[name] = spy->count();
        spy->clear();
      }
    return fired;
  }

 private:
  void add(AppWindow& window, const char* name) {
    const auto property = property_named(name);
    // An unknown name yields an invalid property, whose hasNotifySignal is false, so it is skipped
    // here rather than crashing.
    if (property.hasNotifySignal()) spies_[name] = std::make_unique<QSignalSpy>(&window, property.notifySignal());
  }
  // QSignalSpy cannot be copied, so each spy lives behind a unique_ptr keyed by its property name.
  std::map<std::string, std::unique_ptr<QSignalSpy>> spies_;
};

QMetaType meta_type_of(Kind kind) {
  switch (kind) {
    case Kind::Text: return QMetaType::fromType<QString>();
    case Kind::Bool: return QMetaType::fromType<bool>();
    case Kind::Int: return QMetaType::fromType<int>();
    case Kind::Page: return QMetaType::fromType<PageNumber>();
  }
  // Reached only for a value outside the enum; an invalid QMetaType matches no property type.
  return {};
}

// PageNumber is one byte wide, so the int is cast down; this only yields a real page for 0 to 12.
QVariant as_page(int number) { return QVariant::fromValue(static_cast<PageNumber>(number)); }

// A value other than the initial one.
QVariant changed_value(const ValueProperty& p) {
  switch (p.kind) {
    // Appending a suffix always gives a different text, even when the initial text is empty.
    case Kind::Text: return p.initial.toString() + QStringLiteral("·modifié");
    case Kind::Bool: return !p.initial.toBool();
    // For example, a score starting at -1 becomes 3.
    case Kind::Int: return p.initial.toInt() + 4;
    // current_page starts at 0, so this gives page 12, the last key that
    // PageNumberIsOneByteFrom0To12 allows.
    case Kind::Page: return as_page(p.initial.toInt() + 12);
  }
  return {};
}

TEST(AppWindowContract, ExactlyTheContractsProperties) {
  std::set<std::string> expected;
  for (const auto& p : value_properties()) expected.insert(p.name);
  for (const auto& m : model_properties()) expected.insert(m.name);
  std::set<std::string> actual;
  // Starting at propertyOffset skips the properties AppWindow inherits, such as QObject's, so only
  // its own are compared with the contract.
  for (int i = meta().propertyOffset(); i < meta().propertyCount(); ++i) actual.insert(meta().property(i).name());
  std::vector<std::string> missing, unexpected;
  // Both sets are sorted, as set_difference requires: the first difference is what the contract
  // lists but the class lacks, and the second is the reverse.
  std::ranges::set_difference(expected, actual, std::back_inserter(missing));
  std::ranges::set_difference(actual, expected, std::back_inserter(unexpected));
  EXPECT_TRUE(missing.empty()) << "missing: " << testing::PrintToString(missing);
  EXPECT_TRUE(unexpected.empty()) << "not in the contract: " << testing::PrintToString(unexpected);
}

// Each check_ function looks at one case of a table; a failed assertion ends
// that case only.

void check_type_initial_value_and_access(AppWindow& window, const ValueProperty& p) {
  SCOPED_TRACE(p.name);
  const auto property = property_named(p.name);
  ASSERT_TRUE(property.isValid());
  // Printing typeName shows the declared type when it differs.
  EXPECT_EQ(property.metaType(), meta_type_of(p.kind)) << property.typeName();
  EXPECT_TRUE(property.isReadable());
  EXPECT_TRUE(property.isWritable());
  EXPECT_TRUE(property.hasNotifySignal());
  const QVariant value = property.read(&window);
  // The page property must be exposed as the PageNumber enum, and its expected value is built with
  // as_page so that both sides carry the enum type.
  if (p.kind == Kind::Page) {
    EXPECT_TRUE(property.isEnumType());
    EXPECT_STREQ(property.enumerator().enumName(), "PageNumber");
    EXPECT_EQ(value, as_page(p.initial.toInt()));
  } else {
    EXPECT_EQ(value, p.initial) << value.toString().toStdString();
  }
}

// Nothing is written here, so one window serves every row and their order does not matter.
TEST(AppWindowContract, ValuePropertiesTypeInitialValueAndAccess) {
  AppWindow window;
  for (const auto& p : value_properties()) check_type_initial_value_and_access(window, p);
}

TEST(AppWindowContract, PageNumberIsOneByteFrom0To12) {
  // Checked at compile time; as_page and changed_value rely on a page fitting in one byte.
  static_assert(sizeof(PageNumber) == 1);
  const QMetaEnum pages = QMetaEnum::fromType<PageNumber>();
  ASSERT_EQ(pages.keyCount(), 13);
  // Values equal to their indices mean the keys run from 0 to 12 with no gap, so any int in that
  // range is a valid page.
  for (int i = 0; i < pages.keyCount(); ++i) EXPECT_EQ(pages.value(i), i);
}

void check_notifications(AppWindow& window, ChangeSpies& spies, const ValueProperty& p) {
  SCOPED_TRACE(p.name);
  const auto property = property_named(p.name);
  ASSERT_TRUE(property.isValid());
  // Writing back the value just read must notify nothing; write returns false if the property is
  // read-only or the value cannot be converted.
  ASSERT_TRUE(property.write(&window, property.read(&window)));
  EXPECT_TRUE(spies.take().empty()) << "an equal value notified";
  const QVariant changed = changed_value(p);
  ASSERT_TRUE(property.write(&window, changed));
  // The map must hold this property alone with a count of one, so a setter that also emitted
  // another property's signal, or its own twice, fails here.
  EXPECT_EQ(spies.take(), (std::map<std::string, qsizetype>{{p.name, 1}}));
  EXPECT_EQ(property.read(&window), changed);
  // The same changed value written again is a no-op as far as the signals go. The property is left
  // changed, and later rows do not read it.
  ASSERT_TRUE(property.write(&window, changed));
  EXPECT_TRUE(spies.take().empty()) << "an equal value notified";
}

// One window and one set of spies cover every property, so a signal fired by the wrong setter
// shows up in the map as another name.
TEST(AppWindowContract, SettingNotifiesOnlyAChangeAndOnlyItsOwnSignal) {
  AppWindow window;
  ChangeSpies spies(window);
  for (const auto& p : value_properties()) check_notifications(window, spies, p);
}

void check_empty_model_and_roles(AppWindow& window, const ModelProperty& m) {
  SCOPED_TRACE(m.name);
  const auto property = property_named(m.name);
  ASSERT_TRUE(property.isValid());
  // A model property is declared as a QAbstractListModel pointer and cannot be written; it changes
  // only through the window's set_..._model methods.
  EXPECT_EQ(property.metaType(), QMetaType::fromType<QAbstractListModel*>()) << property.typeName();
  EXPECT_FALSE(property.isWritable());
  EXPECT_TRUE(property.hasNotifySignal());
  auto* model = property.read(&window).value<QAbstractListModel*>();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->rowCount(), 0);
  const auto names = model->roleNames();
  // Equal counts, together with the name lookups below, mean the model has exactly the listed
  // roles and no extra ones.
  EXPECT_EQ(names.size(), qsizetype(m.roles.size()));
  std::vector<int> role_ids;
  for (const auto& role : m.roles) {
    // key() returns the given default, -1, when no role carries that name.
    const int id = names.key(role.name, -1);
    EXPECT_NE(id, -1) << "no role " << role.name;
    role_ids.push_back(id);
  }
  // The ids must rise in the listed order; a missing role's -1 usually breaks this order too.
  EXPECT_TRUE(std::ranges::is_sorted(role_ids)) << "roles out of the row's field order";
}

TEST(AppWindowContract, ModelsAreReadOnlyEmptyAndCarryTheirRowRoles) {
  AppWindow window;
  for (const auto& m : model_properties()) check_empty_model_and_roles(window, m);
}

void check_replaced_model(AppWindow& window, ChangeSpies& spies, const ModelProperty& m) {
  SCOPED_TRACE(m.name);
  const auto property = property_named(m.name);
  ASSERT_TRUE(property.isValid());
  // The old pointer is kept only to compare its address with the new one.
  const auto* before = property.read(&window).value<QAbstractListModel*>();
  m.install_one_row(window);
  // Installing rows must emit exactly this model's change signal, once.
  EXPECT_EQ(spies.take(), (std::map<std::string, qsizetype>{{m.name, 1}}));
  auto* model = property.read(&window).value<QAbstractListModel*>();
  ASSERT_NE(model, nullptr);
  // Setting rows must replace the model object; editing the old one in place would not fire the
  // property's change signal for a view bound to it.
  EXPECT_NE(model, before) << "the same model edited in place";
  ASSERT_EQ(model->rowCount(), 1);
  const auto names = model->roleNames();
  for (const auto& role : m.roles) {
    const QVariant value = model->data(model->index(0), names.key(role.name));
    // Text roles read back their own role name, because install_one_row filled each text field
    // with that name.
    if (role.kind == Kind::Text)
      EXPECT_EQ(value, QVariant(QString::fromLatin1(role.name))) << role.name;
    else
      EXPECT_EQ(value, QVariant(true)) << role.name;
  }
  // The same rows again still make a new model.
  m.install_one_row(window);
  // Setting equal rows still replaces the model and notifies once, unlike the value properties,
  // which ignore an equal value.
  EXPECT_EQ(spies.take(), (std::map<std::string, qsizetype>{{m.name, 1}}));
}

TEST(AppWindowContract, AModelIsReplacedWholeAndGivesItsRowsByRole) {
  AppWindow window;
  ChangeSpies spies(window);
  for (const auto& m : model_properties()) check_replaced_model(window, spies, m);
}

// For example, "open_server·1" is the second argument of open_server; each argument differs by
// callback and position, so swapped or misrouted arguments show.
QString text_argument(const char* callback, std::size_t position) {
  return QStringLiteral("%1·%2").arg(QString::fromLatin1(callback)).arg(position);
}

// Ints are 2 and flags true, neither of them a type's default value, so a handler that got a
// default value instead of the argument would fail the comparison.
QVariantList arguments_for(const Callback& c) {
  QVariantList values;
  for (std::size_t i = 0; i < c.args.size(); ++i) switch (c.args[i]) {
      case Arg::Text: values.append(text_argument(c.name, i)); break;
      case Arg::Int: values.append(2); break;
      case Arg::Bool: values.append(true); break;
    }
  return values;
}

// Builds a signature such as "rename_open_server(QString,QString)" or "go_back()"; indexOfMethod
// finds the method only if the name and every argument type match, and otherwise the result is an
// invalid QMetaMethod.
QMetaMethod callback_method(const Callback& c) {
  QByteArray signature = QByteArray(c.name) + '(';
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    if (i > 0) signature += ',';
    signature += c.args[i] == Arg::Text ? "QString" : c.args[i] == Arg::Int ? "int" : "bool";
  }
  signature += ')';
  return meta().method(meta().indexOfMethod(signature.constData()));
}

// Each argument points into values, which lives through the whole call; unused slots stay empty. A
// direct connection runs the method before invoke returns, and the result is false if the method
// is missing or the argument types do not match.
bool invoke(AppWindow& window, const Callback& c, const QVariantList& values) {
  QGenericArgument arguments[2];
  for (qsizetype i = 0; i < values.size(); ++i)
    arguments[i] = QGenericArgument(values[i].typeName(), values[i].constData());
  return callback_method(c).invoke(&window, Qt::DirectConnection, arguments[0], arguments[1]);
}

void check_invokable(const Callback& c) {
  SCOPED_TRACE(c.name);
  // Looking the method up by its full signature checks the argument types as well as the name.
  const QMetaMethod method = callback_method(c);
  ASSERT_TRUE(method.isValid()) << "no method with these arguments";
  // Method means a Q_INVOKABLE method, as opposed to a signal or a slot.
  EXPECT_EQ(method.methodType(), QMetaMethod::Method);
  EXPECT_EQ(method.access(), QMetaMethod::Public);
  EXPECT_EQ(method.returnMetaType(), QMetaType::fromType<void>());
}

TEST(AppWindowContract, EveryCallbackIsAnInvokableMethodWithItsArguments) {
  std::set<std::string> expected;
  for (const auto& c : callbacks()) {
    expected.insert(c.name);
    check_invokable(c);
  }
  // A name listed twice collapses in the set, so the sizes differ.
  EXPECT_EQ(expected.size(), callbacks().size()) << "a callback listed twice";
  std::set<std::string> invokables;
  // Every invokable method that AppWindow declares itself is collected by name, so the comparison
  // also catches one that is not in the contract.
  for (int i = meta().methodOffset(); i < meta().methodCount(); ++i)
    if (meta().method(i).methodType() == QMetaMethod::Method) invokables.insert(meta().method(i).name().toStdString());
  EXPECT_EQ(invokables, expected);
}

TEST(AppWindowContract, ACallbackWithoutHandlerDoesNothing) {
  AppWindow window;
  std::vector<QVariant> before;
  // The values are read before the spies exist; value_properties gives the same order each time,
  // so the comparison below pairs each value with its own property.
  for (const auto& p : value_properties()) before.push_back(property_named(p.name).read(&window));
  ChangeSpies spies(window);
  // With no handler registered, every call must still succeed and must change no property and emit
  // no change signal.
  for (const auto& c : callbacks()) EXPECT_TRUE(invoke(window, c, arguments_for(c))) << c.name;
  EXPECT_TRUE(spies.take().empty());
  std::size_t i = 0;
  for (const auto& p : value_properties()) EXPECT_EQ(property_named(p.name).read(&window), before[i++]) << p.name;
}

TEST(AppWindowContract, ACallbackRunsItsOwnHandlerWithItsArguments) {
  AppWindow window;
  Calls calls;
  // Every handler is installed before any callback runs, so a callback wired to another's handler
  // records the wrong name.
  for (const auto& c : callbacks()) c.record_into(window, calls);
  for (const auto& c : callbacks()) {
    calls.clear();
    const QVariantList values = arguments_for(c);
    EXPECT_TRUE(invoke(window, c, values)) << c.name;
    // Exactly one record, with the callback's own name and the arguments exactly as passed; a
    // callback that ran two handlers, or dropped an argument, fails here.
    EXPECT_EQ(calls, (Calls{{c.name, values}})) << c.name;
  }
}

TEST(AppWindowContract, AFreshWindowIsOnTheStartPage) {
  AppWindow window;
  // Reads the page through the typed accessor rather than through the meta-object.
  EXPECT_EQ(window.current_page(), PageNumber::BrandBlock);
}

}  // namespace
}  // namespace reraderavi::app
