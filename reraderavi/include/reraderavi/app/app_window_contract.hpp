#pragma once

// The window contract written once: every property of the main window with its
// type, initial value and what lock_application does to it, every list model
// with its row type, and every callback with its arguments. app_window.hpp
// turns these tables into real Qt properties, change signals, invokable
// methods and handler slots; the controller's handler families register one
// handler per callback (handler_routes.hpp).
//
// The lock column is `emptied` (clear_locked_interface, which
// lock_application runs, puts the initial value back: the session's lists and
// texts, and every password field with its meter) or `kept`.

#include <QString>

// X(type, name, initial value, lock), and METER(X, prefix, lock) for the
// strength meter of one new-password field: its four properties, as
// RERADERAVI_APP_WINDOW_METER_PROPERTIES writes them out.
#define RERADERAVI_APP_WINDOW_PROPERTIES(X, METER)                     \
  /* general */                                                        \
  X(PageNumber, current_page, PageNumber::BrandBlock, kept)            \
  X(QString, window_title, QStringLiteral("velnari-messagerie"), kept) \
  X(QString, app_version, QString(), kept)                             \
  X(QString, third_party_licences_text, QString(), kept)               \
  X(QString, end_user_agreement_text, QString(), kept)                 \
  X(bool, permanent_connection_checked, false, kept)                   \
  X(bool, content_key_unlocked, false, emptied)                        \
  /* application password */                                           \
  X(QString, first_run_password_input, QString(), emptied)             \
  X(QString, first_run_confirm_input, QString(), emptied)              \
  METER(X, first_run, emptied)                                         \
  X(bool, app_password_creation_busy, false, kept)                     \
  X(QString, app_password_creation_status, QString(), kept)            \
  X(QString, unlock_password_input, QString(), emptied)                \
  X(bool, unlock_busy, false, kept)                                    \
  X(QString, unlock_status, QString(), emptied)                        \
  X(QString, current_app_password_input, QString(), emptied)           \
  X(QString, new_app_password_input, QString(), emptied)               \
  X(QString, confirm_app_password_input, QString(), emptied)           \
  METER(X, new_app, emptied)                                           \
  X(bool, app_password_change_busy, false, kept)                       \
  X(QString, app_password_change_status, QString(), kept)              \
  /* encryption key */                                                 \
  X(bool, key_exists, false, kept)                                     \
  X(bool, key_page_unlocked, false, kept)                              \
  X(QString, key_fingerprint_text, QString(), kept)                    \
  X(bool, key_creation_form_shown, false, kept)                        \
  X(QString, key_creation_password_input, QString(), emptied)          \
  X(QString, key_creation_confirm_input, QString(), emptied)           \
  METER(X, key_creation, emptied)                                      \
  X(bool, key_creation_busy, false, kept)                              \
  X(QString, key_creation_status, QString(), kept)                     \
  X(QString, private_key_path, QString(), kept)                        \
  X(QString, key_import_password_input, QString(), emptied)            \
  X(bool, key_import_busy, false, kept)                                \
  X(QString, key_import_status, QString(), kept)                       \
  X(QString, key_unlock_password_input, QString(), emptied)            \
  X(bool, key_unlock_busy, false, kept)                                \
  X(QString, key_unlock_status, QString(), kept)                       \
  X(QString, current_key_password_input, QString(), emptied)           \
  X(QString, new_key_password_input, QString(), emptied)               \
  X(QString, confirm_key_password_input, QString(), emptied)           \
  METER(X, new_key, emptied)                                           \
  X(bool, key_password_change_busy, false, kept)                       \
  X(QString, key_password_change_status, QString(), kept)              \
  X(QString, signature_request_firstname_input, QString(), kept)       \
  X(QString, signature_request_lastname_input, QString(), kept)        \
  X(QString, signature_request_role_input, QString(), kept)            \
  X(bool, signature_request_busy, false, kept)                         \
  X(QString, signature_request_status, QString(), kept)                \
  X(bool, private_key_export_busy, false, kept)                        \
  X(QString, private_key_export_status, QString(), kept)               \
  X(QString, server_unlock_server_id, QString(), kept)                 \
  X(QString, server_unlock_server_label, QString(), kept)              \
  X(QString, server_unlock_password_input, QString(), emptied)         \
  X(bool, server_unlock_busy, false, kept)                             \
  X(QString, server_unlock_status, QString(), kept)                    \
  /* servers, home page and permanent connection */                    \
  X(QString, servers_status, QString(), kept)                          \
  X(bool, servers_busy, false, kept)                                   \
  X(QString, admin_folder_path, QString(), kept)                       \
  X(QString, current_server_id, QString(), kept)                       \
  X(QString, current_server_label, QString(), kept)                    \
  X(QString, server_connection_text, QString(), kept)                  \
  X(QString, server_identity_text, QString(), kept)                    \
  X(bool, server_info_update_busy, false, kept)                        \
  X(QString, server_info_update_status, QString(), kept)               \
  X(QString, server_deletion_id, QString(), kept)                      \
  X(QString, server_deletion_label, QString(), kept)                   \
  X(QString, rename_server_id, QString(), kept)                        \
  X(QString, rename_server_input, QString(), kept)                     \
  X(bool, home_busy, false, kept)                                      \
  X(QString, home_status, QString(), kept)                             \
  X(QString, home_sync_report, QString(), emptied)                     \
  /* directory */                                                      \
  X(bool, directory_busy, false, kept)                                 \
  X(QString, directory_status, QString(), kept)                        \
  X(QString, key_document_path, QString(), kept)                       \
  X(QString, contact_removal_id, QString(), kept)                      \
  X(QString, contact_removal_label, QString(), kept)                   \
  /* conversations */                                                  \
  X(QString, conversations_status, QString(), kept)                    \
  X(QString, conversations_sync_report, QString(), emptied)            \
  X(bool, conversations_sync_busy, false, kept)                        \
  X(QString, current_thread_title, QString(), kept)                    \
  X(QString, thread_status, QString(), kept)                           \
  X(bool, thread_sync_busy, false, kept)                               \
  X(bool, send_busy, false, kept)                                      \
  X(QString, message_draft, QString(), kept)

// X(name, row type, lock)
#define RERADERAVI_APP_WINDOW_MODELS(X)                  \
  X(servers_model, ServerItem, emptied)                  \
  X(directory_admins_model, ContactItem, emptied)        \
  X(directory_users_model, ContactItem, emptied)         \
  X(threads_model, ThreadItem, emptied)                  \
  X(pending_contacts_model, PendingContactItem, emptied) \
  X(messages_model, MessageItem, emptied)                \
  X(failed_sends_model, FailedSendItem, kept)

// The four properties of a strength meter: score 0 to 4 (-1 for an empty
// field, which hides the meter), label, the estimator's warning and its
// first suggestion.
#define RERADERAVI_APP_WINDOW_METER_PROPERTIES(X, prefix, lock) \
  X(int, prefix##_password_score, -1, lock)                     \
  X(QString, prefix##_password_strength_text, QString(), lock)  \
  X(QString, prefix##_password_warning, QString(), lock)        \
  X(QString, prefix##_password_suggestion, QString(), lock)

// Every property as one X row, the meters' included.
#define RERADERAVI_APP_WINDOW_PROPERTY_ROWS(X) \
  RERADERAVI_APP_WINDOW_PROPERTIES(X, RERADERAVI_APP_WINDOW_METER_PROPERTIES)

// The 49 callbacks in registration order, each under the macro of its
// arguments: none, one text, one int, one bool, two texts.
#define RERADERAVI_APP_WINDOW_CALLBACKS(NONE, TEXT, INT, BOOL, TWO_TEXTS) \
  NONE(choose_start_page)                                                 \
  NONE(open_theme_page)                                                   \
  NONE(open_information_page)                                             \
  INT(choose_theme)                                                       \
  BOOL(set_permanent_connection)                                          \
  TEXT(first_run_password_edited)                                         \
  TEXT(key_creation_password_edited)                                      \
  TEXT(new_app_password_edited)                                           \
  TEXT(new_key_password_edited)                                           \
  NONE(create_app_password)                                               \
  NONE(unlock_application)                                                \
  NONE(choose_admin_folder)                                               \
  NONE(add_server_from_folder)                                            \
  TEXT(delete_server)                                                     \
  TWO_TEXTS(rename_open_server)                                           \
  TWO_TEXTS(open_server)                                                  \
  NONE(update_server_connection)                                          \
  NONE(open_server_directory)                                             \
  TEXT(export_directory_document)                                         \
  NONE(export_my_certificate)                                             \
  NONE(choose_key_document)                                               \
  NONE(import_key_document)                                               \
  TEXT(remove_contact)                                                    \
  TWO_TEXTS(open_server_conversations)                                    \
  TWO_TEXTS(unlock_key_for_server)                                        \
  NONE(load_home_servers)                                                 \
  TEXT(discuss_with_contact)                                              \
  NONE(switch_to_conversations)                                           \
  NONE(switch_to_directory)                                               \
  TEXT(open_conversation)                                                 \
  NONE(sync_conversations)                                                \
  TEXT(confirm_contact)                                                   \
  TEXT(reject_contact)                                                    \
  NONE(sync_thread)                                                       \
  NONE(send_message)                                                      \
  TEXT(retry_send)                                                        \
  NONE(open_key_page)                                                     \
  NONE(create_key)                                                        \
  NONE(unlock_key)                                                        \
  NONE(choose_private_key_file)                                           \
  NONE(import_received_key)                                               \
  NONE(export_signature_request)                                          \
  NONE(export_private_key)                                                \
  NONE(open_settings)                                                     \
  NONE(open_servers_page)                                                 \
  NONE(go_back)                                                           \
  NONE(submit_app_password_change)                                        \
  NONE(submit_key_password_change)                                        \
  NONE(lock_application)
