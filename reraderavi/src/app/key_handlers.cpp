#include "app/key_handlers.hpp"

#include "app/exports.hpp"
#include "app/rows.hpp"
#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/store/keys/own_key.hpp"
#include "rsa_core/keys.hpp"
#include "rsa_keystore/fingerprint.hpp"
#include "velnari_commun/secure_file.hpp"

#include <QByteArray>

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace reraderavi::app {
namespace {

namespace fs = std::filesystem;
using velnari_commun::SecretText;

// A worker's result: the value shown on success, or the status text.
template <class T>
using Outcome = std::expected<T, std::string>;

std::string utf8_of(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string fingerprint_display(const rsa_core::RsaPrivateKey& key) {
  return rsa_keystore::format_fingerprint(rsa_core::public_key_fingerprint(rsa_core::to_public_key(key)));
}

// One writer of the key files at a time, each with the unlock that follows
// it: two of them interleaved could leave content_key.enc of one key beside
// public_key_reference.pem of another, or unlock the other's key file. A lock
// between the request and the unlock leaves the session locked.
template <class Write>
Outcome<std::string> rewrite_key_files(const KeyContext& context, std::string_view password, LockCount asked,
                                       Write&& write) {
  std::unique_lock files(context.app->key_files_lock, std::try_to_lock);
  if (!files.owns_lock()) return std::unexpected(std::string(kKeyFilesBusyText));
  // Locked since the person asked: they see the lock screen, and nothing is
  // done behind it.
  if (locked_since(*context.app, asked)) return std::unexpected(fmt_session_error(SessionError::content_key_locked()));
  auto written = std::forward<Write>(write)();
  if (!written) return std::unexpected(format_content_key_error(written.error()));
  if (auto unlocked = context.unlock(*context.app, password, asked); !unlocked)
    return std::unexpected(fmt_session_error(unlocked.error()));
  if constexpr (std::is_void_v<typename std::remove_cvref_t<decltype(*written)>>) {
    return std::string();
  } else {
    return fingerprint_display(*written);
  }
}

void open_key_page(AppWindow& window, AppState& app) {
  window.set_key_exists(content_key_exists(app.data_dir));
  window.set_key_creation_form_shown(false);
  window.set_key_page_unlocked(content_key_unlocked(app));
  if (auto fingerprint = load_public_key_reference(app.data_dir))
    window.set_key_fingerprint_text(to_qstring(rsa_keystore::format_fingerprint(*fingerprint)));
  window.set_key_creation_status({});
  window.set_key_import_status({});
  window.set_key_unlock_status({});
  window.set_key_password_change_status({});
  window.set_signature_request_status({});
  window.set_private_key_export_status({});
  window.set_current_page(PageNumber::KeyPage);
}

// What a created or imported key shows once it is unlocked.
void show_new_key(AppWindow& window, const QString& fingerprint) {
  window.set_key_exists(true);
  window.set_key_creation_form_shown(false);
  window.set_key_fingerprint_text(fingerprint);
  window.set_key_page_unlocked(true);
  window.set_content_key_unlocked(true);
}

void create_key(AppWindow& form, const KeyContext& context) {
  SecretText password = copy_password(form.key_creation_password_input());
  SecretText confirmation = copy_password(form.key_creation_confirm_input());
  form.set_key_creation_busy(true);
  form.set_key_creation_status({});
  spawn_worker([context, sink = context.link.result_sink(), password = std::move(password),
                confirmation = std::move(confirmation), asked = lock_count(*context.app)]() mutable {
    auto outcome = rewrite_key_files(context, password.view(), asked, [&] {
      return create_content_key(context.app->data_dir, password.view(), confirmation.view());
    });
    password = {};
    confirmation = {};
    sink.post(
        [outcome = std::move(outcome)](AppWindow& window) {
          if (!outcome) return window.set_key_creation_status(to_qstring(outcome.error()));
          window.set_key_creation_password_input({});
          window.set_key_creation_confirm_input({});
          window.clear_strength(StrengthMeter::key_creation);
          show_new_key(window, to_qstring(*outcome));
        },
        [](AppWindow& window) { window.set_key_creation_busy(false); });
  });
}

void choose_private_key_file(const KeyContext& context) {
  spawn_worker([context, sink = context.link.result_sink()] {
    auto chosen = context.file_dialogs->open_file(QStringLiteral("Choisir la clé privée reçue de l'admin"),
                                                  QStringLiteral("Clé privée PEM"), QStringLiteral("pem"));
    if (!chosen) return;
    sink.post([slot = context.picked_private_key, path = std::move(*chosen)](AppWindow& window) {
      window.set_private_key_path(display_path(path));
      slot->replace(path);
    });
  });
}

void import_received_key(AppWindow& form, const KeyContext& context) {
  auto path = context.picked_private_key->copy();
  if (!path) return form.set_key_import_status(QStringLiteral("Choisissez d'abord la clé privée."));
  SecretText password = copy_password(form.key_import_password_input());
  form.set_key_import_busy(true);
  form.set_key_import_status({});
  spawn_worker([context, sink = context.link.result_sink(), path = std::move(*path), password = std::move(password),
                asked = lock_count(*context.app)]() mutable {
    Outcome<std::string> outcome = [&]() -> Outcome<std::string> {
      auto pem = velnari_commun::read_whole_file_secure(path);
      if (!pem) return std::unexpected("lecture impossible : " + pem.error().message);
      const std::string_view pem_text(reinterpret_cast<const char*>(pem->data()), pem->size());
      return rewrite_key_files(context, password.view(), asked, [&] {
        return import_private_key(context.app->data_dir, pem_text, password.view());
      });
    }();
    password = {};
    sink.post(
        [outcome = std::move(outcome), slot = context.picked_private_key, path](AppWindow& window) {
          if (!outcome) return window.set_key_import_status(to_qstring(outcome.error()));
          // The imported file is forgotten with its line; one picked while the import ran stays chosen.
          if (slot->copy() == path) {
            slot->clear();
            window.set_private_key_path({});
          }
          window.set_key_import_password_input({});
          show_new_key(window, to_qstring(*outcome));
        },
        [](AppWindow& window) { window.set_key_import_busy(false); });
  });
}

void unlock_key(AppWindow& form, const KeyContext& context) {
  SecretText password = copy_password(form.key_unlock_password_input());
  form.set_key_unlock_busy(true);
  form.set_key_unlock_status({});
  spawn_worker([context, sink = context.link.result_sink(), password = std::move(password),
                asked = lock_count(*context.app)]() mutable {
    auto unlocked = context.unlock(*context.app, password.view(), asked);
    password = {};
    std::optional<QString> error;
    if (!unlocked) error = to_qstring(fmt_session_error(unlocked.error()));
    sink.post(
        [error](AppWindow& window) {
          if (error) return window.set_key_unlock_status(*error);
          window.set_key_unlock_password_input({});
          window.set_key_page_unlocked(true);
          window.set_content_key_unlocked(true);
        },
        [](AppWindow& window) { window.set_key_unlock_busy(false); });
  });
}

void unlock_key_for_server(AppWindow& form, const KeyContext& context, const QString& server_id,
                           const QString& label) {
  SecretText password = copy_password(form.server_unlock_password_input());
  form.set_server_unlock_busy(true);
  form.set_server_unlock_status({});
  spawn_worker([context, sink = context.link.result_sink(), password = std::move(password), server_id, label,
                asked = lock_count(*context.app)]() mutable {
    auto unlocked = context.unlock(*context.app, password.view(), asked);
    password = {};
    std::optional<QString> error;
    if (!unlocked) error = to_qstring(fmt_session_error(unlocked.error()));
    sink.post(
        [error, server_id, label](AppWindow& window) {
          if (error) return window.set_server_unlock_status(*error);
          window.set_server_unlock_password_input({});
          window.set_server_unlock_server_id({});
          window.set_content_key_unlocked(true);
          // As if the server's row had been clicked with the key unlocked.
          window.invoke_open_server_conversations(server_id, label);
        },
        [](AppWindow& window) { window.set_server_unlock_busy(false); });
  });
}

void submit_key_password_change(AppWindow& form, const KeyContext& context) {
  SecretText current = copy_password(form.current_key_password_input());
  SecretText fresh = copy_password(form.new_key_password_input());
  SecretText confirmation = copy_password(form.confirm_key_password_input());
  form.set_key_password_change_busy(true);
  form.set_key_password_change_status({});
  spawn_worker([context, sink = context.link.result_sink(), current = std::move(current), fresh = std::move(fresh),
                confirmation = std::move(confirmation), asked = lock_count(*context.app)]() mutable {
    auto outcome = rewrite_key_files(context, fresh.view(), asked, [&] {
      return change_key_password(context.app->data_dir, current.view(), fresh.view(), confirmation.view());
    });
    current = {};
    fresh = {};
    confirmation = {};
    sink.post(
        [outcome = std::move(outcome)](AppWindow& window) {
          if (!outcome) return window.set_key_password_change_status(to_qstring(outcome.error()));
          window.set_current_key_password_input({});
          window.set_new_key_password_input({});
          window.set_confirm_key_password_input({});
          // Hidden with its score; its texts stay, unseen, until the next edit.
          window.set_new_key_password_score(-1);
          window.set_key_password_change_status(QStringLiteral("Mot de passe de la clé changé."));
        },
        [](AppWindow& window) { window.set_key_password_change_busy(false); });
  });
}

void export_signature_request(AppWindow& form, const KeyContext& context) {
  std::string firstname = utf8_of(form.signature_request_firstname_input());
  std::string lastname = utf8_of(form.signature_request_lastname_input());
  std::string role = utf8_of(form.signature_request_role_input());
  form.set_signature_request_busy(true);
  form.set_signature_request_status({});
  spawn_worker([context, sink = context.link.result_sink(), asked = lock_count(*context.app),
                firstname = std::move(firstname), lastname = std::move(lastname), role = std::move(role)] {
    QString status = [&]() -> QString {
      auto password = require_content_key_password(*context.app);
      if (!password) return to_qstring(fmt_session_error(password.error()));
      auto request = build_signature_request(context.app->data_dir, password->view(), firstname, lastname, role);
      *password = {};
      if (!request) return to_qstring(format_document_error(request.error()));
      auto chosen = context.file_dialogs->save_file(QStringLiteral("Exporter la requête (à transmettre à l'admin)"),
                                                    QStringLiteral("Requête de signature JSON"), QStringLiteral("json"),
                                                    QStringLiteral("demande_signature.json"));
      if (!chosen) return kExportCancelled;
      if (auto failed = write_exported_file(*context.app, asked, *chosen, velnari_commun::as_bytes(*request),
                                            kSharedDocumentMode))
        return *failed;
      return QStringLiteral("Demande écrite -> ") + display_path(*chosen);
    }();
    sink.post([status](AppWindow& window) { window.set_signature_request_status(status); },
              [](AppWindow& window) { window.set_signature_request_busy(false); });
  });
}

void export_private_key(AppWindow& form, const KeyContext& context) {
  form.set_private_key_export_busy(true);
  spawn_worker([context, sink = context.link.result_sink(), asked = lock_count(*context.app)] {
    QString status = [&]() -> QString {
      auto password = require_content_key_password(*context.app);
      if (!password) return to_qstring(fmt_session_error(password.error()));
      auto pem = export_private_key_pem(context.app->data_dir, password->view());
      *password = {};
      if (!pem) return to_qstring(format_document_error(pem.error()));
      auto chosen = context.file_dialogs->save_file(
          QStringLiteral("Exporter ma clé privée (reste chiffrée par son mot de passe)"),
          QStringLiteral("Clé privée PEM"), QStringLiteral("pem"), QStringLiteral("ma_cle_privee.pem"));
      // Encrypted under the key password, but still a secret: the user's own.
      auto failed = chosen ? write_exported_file(*context.app, asked, *chosen, velnari_commun::as_bytes(*pem),
                                                 kPrivateDocumentMode)
                           : std::nullopt;
      velnari_commun::wipe(*pem);
      if (!chosen) return kExportCancelled;
      if (failed) return *failed;
      return QStringLiteral("Exporté -> ") + display_path(*chosen);
    }();
    sink.post([status](AppWindow& window) { window.set_private_key_export_status(status); },
              [](AppWindow& window) { window.set_private_key_export_busy(false); });
  });
}

}  // namespace

void register_key_handlers(AppWindow& window, const KeyContext& context) {
  const WindowHandle handle = context.link.window;
  auto with_window = [handle](auto action) {
    return [handle, action = std::move(action)] {
      if (AppWindow* shown = handle.get()) action(*shown);
    };
  };
  window.on_open_key_page(with_window([app = context.app](AppWindow& w) { open_key_page(w, *app); }));
  window.on_create_key(with_window([context](AppWindow& w) { create_key(w, context); }));
  window.on_choose_private_key_file([context] { choose_private_key_file(context); });
  window.on_import_received_key(with_window([context](AppWindow& w) { import_received_key(w, context); }));
  window.on_unlock_key(with_window([context](AppWindow& w) { unlock_key(w, context); }));
  window.on_unlock_key_for_server([handle, context](const QString& server_id, const QString& label) {
    if (AppWindow* shown = handle.get()) unlock_key_for_server(*shown, context, server_id, label);
  });
  window.on_submit_key_password_change(with_window([context](AppWindow& w) { submit_key_password_change(w, context); }));
  window.on_export_signature_request(with_window([context](AppWindow& w) { export_signature_request(w, context); }));
  window.on_export_private_key(with_window([context](AppWindow& w) { export_private_key(w, context); }));
}

}  // namespace reraderavi::app
