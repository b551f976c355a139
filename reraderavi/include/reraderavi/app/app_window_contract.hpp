#pragma once

// The window contract written once: every property of the main window with its
// type and initial value, every list model with its row type, and every
// callback with its arguments. app_window.hpp turns these tables into real Qt
// properties, change signals, invokable methods and handler slots.

#include <QString>

// X(type, name, initial value)
#define RERADERAVI_APP_WINDOW_PROPERTIES(X)                                              \
  /* general */                                                                         \
  X(PageNumber, current_page, PageNumber::BrandBlock)                                   \
  X(QString, window_title, QStringLiteral("velnari-messagerie"))                        \
  X(QString, app_version, QString())                                                    \
  X(QString, third_party_licences_text, QString())                                      \
  X(QString, end_user_agreement_text, QString())                                        \
  X(bool, permanent_connection_checked, false)                                          \
  X(bool, content_key_unlocked, false)                                                  \
  /* application password */                                                            \
  X(QString, first_run_password_input, QString())                                       \
  X(QString, first_run_confirm_input, QString())                                        \
  X(int, first_run_password_score, -1)                                                  \
  X(QString, first_run_password_strength_text, QString())                               \
  X(QString, first_run_password_warning, QString())                                     \
  X(QString, first_run_password_suggestion, QString())                                  \
  X(bool, app_password_creation_busy, false)                                            \
  X(QString, app_password_creation_status, QString())                                   \
  X(QString, unlock_password_input, QString())                                          \
  X(bool, unlock_busy, false)                                                           \
  X(QString, unlock_status, QString())                                                  \
  X(QString, current_app_password_input, QString())                                     \
  X(QString, new_app_password_input, QString())                                         \
  X(QString, confirm_app_password_input, QString())                                     \
  X(int, new_app_password_score, -1)                                                    \
  X(QString, new_app_password_strength_text, QString())                                 \
  X(QString, new_app_password_warning, QString())                                       \
  X(QString, new_app_password_suggestion, QString())                                    \
  X(bool, app_password_change_busy, false)                                              \
  X(QString, app_password_change_status, QString())                                     \
  /* encryption key */                                                                  \
  X(bool, key_exists, false)                                                            \
  X(bool, key_page_unlocked, false)                                                     \
  X(QString, key_fingerprint_text, QString())                                           \
  X(bool, key_creation_form_shown, false)                                               \
  X(QString, key_creation_password_input, QString())                                    \
  X(QString, key_creation_confirm_input, QString())                                     \
  X(int, key_creation_password_score, -1)                                               \
  X(QString, key_creation_password_strength_text, QString())                            \
  X(QString, key_creation_password_warning, QString())                                  \
  X(QString, key_creation_password_suggestion, QString())                               \
  X(bool, key_creation_busy, false)                                                     \
  X(QString, key_creation_status, QString())                                            \
  X(QString, private_key_path, QString())                                               \
  X(QString, key_import_password_input, QString())                                      \
  X(bool, key_import_busy, false)                                                       \
  X(QString, key_import_status, QString())                                              \
  X(QString, key_unlock_password_input, QString())                                      \
  X(bool, key_unlock_busy, false)                                                       \
  X(QString, key_unlock_status, QString())                                              \
  X(QString, current_key_password_input, QString())                                     \
  X(QString, new_key_password_input, QString())                                         \
  X(QString, confirm_key_password_input, QString())                                     \
  X(int, new_key_password_score, -1)                                                    \
  X(QString, new_key_password_strength_text, QString())                                 \
  X(QString, new_key_password_warning, QString())                                       \
  X(QString, new_key_password_suggestion, QString())                                    \
  X(bool, key_password_change_busy, false)                                              \
  X(QString, key_password_change_status, QString())                                     \
  X(QString, signature_request_firstname_input, QString())                              \
  X(QString, signature_request_lastname_input, QString())                               \
  X(QString, signature_request_role_input, QString())                                   \
  X(bool, signature_request_busy, false)                                                \
  X(QString, signature_request_status, QString())                                       \
  X(bool, private_key_export_busy, false)                                               \
  X(QString, private_key_export_status, QString())                                      \
  X(QString, server_unlock_server_id, QString())                                        \
  X(QString, server_unlock_server_label, QString())                                     \
  X(QString, server_unlock_password_input, QString())                                   \
  X(bool, server_unlock_busy, false)                                                    \
  X(QString, server_unlock_status, QString())                                           \
  /* servers, home page and permanent connection */                                     \
  X(QString, servers_status, QString())                                                 \
  X(bool, servers_busy, false)                                                          \
  X(QString, admin_folder_path, QString())                                              \
  X(QString, current_server_id, QString())                                              \
  X(QString, current_server_label, QString())                                           \
  X(QString, server_connection_text, QString())                                         \
  X(QString, server_identity_text, QString())                                           \
  X(bool, server_info_update_busy, false)                                               \
  X(QString, server_info_update_status, QString())                                      \
  X(QString, server_deletion_id, QString())                                             \
  X(QString, server_deletion_label, QString())                                          \
  X(QString, rename_server_id, QString())                                               \
  X(QString, rename_server_input, QString())                                            \
  X(bool, home_busy, false)                                                             \
  X(QString, home_status, QString())                                                    \
  X(QString, home_sync_report, QString())                                               \
  /* directory */                                                                       \
  X(bool, directory_busy, false)                                                        \
  X(QString, directory_status, QString())                                               \
  X(QString, key_document_path, QString())                                              \
  X(QString, contact_removal_id, QString())                                             \
  X(QString, contact_removal_label, QString())                                          \
  /* conversations */                                                                   \
  X(QString, conversations_status, QString())                                           \
  X(QString, conversations_sync_report, QString())                                      \
  X(bool, conversations_sync_busy, false)                                               \
  X(QString, current_thread_title, QString())                                           \
  X(QString, thread_status, QString())                                                  \
  X(bool, thread_sync_busy, false)                                                      \
  X(bool, send_busy, false)                                                             \
  X(QString, message_draft, QString())

// X(name, row type)
#define RERADERAVI_APP_WINDOW_MODELS(X)      \
  X(servers_model, ServerItem)               \
  X(directory_admins_model, ContactItem)     \
  X(directory_users_model, ContactItem)      \
  X(threads_model, ThreadItem)               \
  X(pending_contacts_model, PendingContactItem) \
  X(messages_model, MessageItem)             \
  X(failed_sends_model, FailedSendItem)

// The 49 callbacks in registration order, each under the macro of its
// arguments: none, one text, one int, one bool, two texts.
#define RERADERAVI_APP_WINDOW_CALLBACKS(NONE, TEXT, INT, BOOL, TWO_TEXTS) \
  NONE(choose_start_page)                                                \
  NONE(open_theme_page)                                                  \
  NONE(open_information_page)                                            \
  INT(choose_theme)                                                      \
  BOOL(set_permanent_connection)                                         \
  TEXT(first_run_password_edited)                                        \
  TEXT(key_creation_password_edited)                                     \
  TEXT(new_app_password_edited)                                          \
  TEXT(new_key_password_edited)                                          \
  NONE(create_app_password)                                              \
  NONE(unlock_application)                                               \
  NONE(choose_admin_folder)                                              \
  NONE(add_server_from_folder)                                           \
  TEXT(delete_server)                                                    \
  TWO_TEXTS(rename_open_server)                                          \
  TWO_TEXTS(open_server)                                                 \
  NONE(update_server_connection)                                         \
  NONE(open_server_directory)                                            \
  TEXT(export_directory_document)                                        \
  NONE(export_my_certificate)                                            \
  NONE(choose_key_document)                                              \
  NONE(import_key_document)                                              \
  TEXT(remove_contact)                                                   \
  TWO_TEXTS(open_server_conversations)                                   \
  TWO_TEXTS(unlock_key_for_server)                                       \
  NONE(load_home_servers)                                                \
  TEXT(discuss_with_contact)                                             \
  NONE(switch_to_conversations)                                          \
  NONE(switch_to_directory)                                              \
  TEXT(open_conversation)                                                \
  NONE(sync_conversations)                                               \
  TEXT(confirm_contact)                                                  \
  TEXT(reject_contact)                                                   \
  NONE(sync_thread)                                                      \
  NONE(send_message)                                                     \
  TEXT(retry_send)                                                       \
  NONE(open_key_page)                                                    \
  NONE(create_key)                                                       \
  NONE(unlock_key)                                                       \
  NONE(choose_private_key_file)                                          \
  NONE(import_received_key)                                              \
  NONE(export_signature_request)                                         \
  NONE(export_private_key)                                               \
  NONE(open_settings)                                                    \
  NONE(open_servers_page)                                                \
  NONE(go_back)                                                          \
  NONE(submit_app_password_change)                                       \
  NONE(submit_key_password_change)                                       \
  NONE(lock_application)
