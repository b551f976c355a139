#include "app/key_handlers.hpp"

#include "app/exports.hpp"
#include "app/handler_routes.hpp"
#include "app/presentation.hpp"
#include "reraderavi/store/keys/content_key.hpp"
#include "reraderavi/store/keys/own_key.hpp"
#include "rsa_core/keys.hpp"
#include "rsa_keystore/fingerprint.hpp"
#include "velnari_commun/secure_file.hpp"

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

std::string fingerprint_display(const rsa_core::RsaPrivateKey& key) {
  return rsa_keystore::format_fingerprint(rsa_core::public_key_fingerprint(rsa_core::to_public_key(key)));
}

// What a rewrite of the key files ended with, and whether the new files
// reached the disk (the unlock that follows may still have failed).
struct KeyRewrite {
  Outcome<std::string> outcome;
  bool written = false;
  // Refused because the session was locked since the person asked.
  bool refused_by_lock = false;
};

// One writer of the key files at a time, each with the unlock that follows
// it: two of them interleaved could leave content_key.enc of one key beside
// public_key_reference.pem of another, or unlock the other's key file. A lock
// between the request and the unlock leaves the session locked.
template <class Write>
KeyRewrite rewrite_key_files(const KeyContext& context, std::string_view password, LockCount asked, Write&& write) {
  std::unique_lock files(context.app->key_files_lock, std::try_to_lock);
  if (!files.owns_lock()) return {std::unexpected(std::string(kKeyFilesBusyText))};
  // Locked since the person asked: they see the lock screen, and nothing is
  // done behind it.
  if (locked_since(*context.app, asked))
    return {std::unexpected(fmt_session_error(SessionError::content_key_locked())), false, true};
  auto written = std::forward<Write>(write)();
  if (!written) return {std::unexpected(format_content_key_error(written.error()))};
  if (auto unlocked = context.unlock(*context.app, password, asked); !unlocked)
    return {std::unexpected(fmt_session_error(unlocked.error())), true};
  if constexpr (std::is_void_v<typename std::remove_cvref_t<decltype(*written)>>) {
    return {std::string(), true};
  } else {
    return {fingerprint_display(*written), true};
  }
}

// The key opens with the password just typed: a former notice of what the
// key files became behind a lock no longer holds.
void forget_key_files_notice(OvertakenNotices& notices, AppWindow& window) {
  if (!notices.key_files.isEmpty() && window.server_unlock_status() == notices.key_files)
    window.set_server_unlock_status({});
  notices.key_files.clear();
}

// What the key page's form says of a rewrite not done, once, on the form.
void show_key_form_notice(OvertakenNotices& notices, AppWindow& window) {
  if (!notices.key_form) return;
  window.set_key_creation_form_shown(window.key_exists());
  if (notices.key_form->import)
    window.set_key_import_status(notices.key_form->text);
  else
    window.set_key_creation_status(notices.key_form->text);
  notices.key_form.reset();
}

// What the key files became behind the lock, said where the key is unlocked next.
void tell_key_files(OvertakenNotices& notices, AppWindow& window, const QString& text) {
  notices.key_files = text;
  window.set_server_unlock_status(text);
  if (window.current_page() == PageNumber::KeyPage) window.set_key_unlock_status(text);
}

// What a rewrite of the key files that the lock overtook tells after the
// unlock: `written` when the new files reached the disk, else `not_done`
// followed by why. Either may be empty: nothing is told then.
struct UntoldRewrite {
  QString written;
  // The form's own line (the import's or the creation's); none: the key's unlock line.
  std::optional<bool> form_import;
  QString not_done;
  // A sentence after why, on what stays as it was.
  QString still = {};
};

ShowResult untold_rewrite(std::shared_ptr<OvertakenNotices> notices, UntoldRewrite untold, const KeyRewrite& done) {
  if (done.written) {
    if (untold.written.isEmpty()) return {};
    return [notices, text = untold.written](AppWindow& shown) { tell_key_files(*notices, shown, text); };
  }
  if (untold.not_done.isEmpty()) return {};
  const QString reason =
      done.outcome ? kOvertakenByLockReason : overtaken_reason(done.refused_by_lock, to_qstring(done.outcome.error()));
  QString text = untold.not_done + QStringLiteral(" : ") + reason + QLatin1Char('.');
  if (!untold.still.isEmpty()) text += QLatin1Char(' ') + untold.still;
  if (!untold.form_import) return [notices, text](AppWindow& shown) { tell_key_files(*notices, shown, text); };
  return [notices, import = *untold.form_import, text](AppWindow& shown) {
    notices->key_form = OvertakenNotices::KeyForm{import, text};
    if (shown.current_page() == PageNumber::KeyPage) show_key_form_notice(*notices, shown);
  };
}

// A rewrite of the key files as the creation, import and new-password forms
// run it: `rewrite` runs on the worker (and wipes its own secrets); its error
// goes to the form's status text, its fingerprint to `show`. When a lock
// dropped the result, `untold` says after the unlock what became of it.
template <class Rewrite, class Show>
void run_key_rewrite(AppWindow& window, const KeyContext& context, ActionFlags flags, Rewrite&& rewrite, Show show,
                     UntoldRewrite untold) {
  run_action(window, context.link, flags,
             [rewrite = std::forward<Rewrite>(rewrite), show = std::move(show), set_status = flags.set_status,
              notices = context.notices, untold = std::move(untold)]() mutable -> ActionResult {
               KeyRewrite done = rewrite();
               ShowResult when_dropped = untold_rewrite(notices, std::move(untold), done);
               return {.show =
                           [outcome = std::move(done.outcome), show, set_status, notices](AppWindow& shown) {
                             if (!outcome) return (shown.*set_status)(to_qstring(outcome.error()));
                             forget_key_files_notice(*notices, shown);
                             show(shown, to_qstring(*outcome));
                           },
                       .when_dropped = std::move(when_dropped)};
             });
}

// What a created or imported key shows once it is unlocked.
void show_new_key(AppWindow& window, const QString& fingerprint) {
  window.set_key_exists(true);
  window.set_key_creation_form_shown(false);
  window.set_key_fingerprint_text(fingerprint);
  window.set_key_page_unlocked(true);
  window.set_content_key_unlocked(true);
}

}  // namespace

void KeyHandlers::open_key_page(AppWindow& window) {
  AppState& app = *context_.app;
  window.set_key_exists(content_key_exists(app.data_dir));
  window.set_key_creation_form_shown(false);
  window.set_key_page_unlocked(content_key_unlocked(app));
  if (auto fingerprint = load_public_key_reference(app.data_dir))
    window.set_key_fingerprint_text(to_qstring(rsa_keystore::format_fingerprint(*fingerprint)));
  window.set_key_creation_status({});
  window.set_key_import_status({});
  window.set_key_unlock_status(context_.notices->key_files);
  show_key_form_notice(*context_.notices, window);
  window.set_key_password_change_status({});
  window.set_signature_request_status({});
  window.set_private_key_export_status({});
  window.set_current_page(PageNumber::KeyPage);
}

void KeyHandlers::create_key(AppWindow& window) {
  run_key_rewrite(
      window, context_, {&AppWindow::set_key_creation_busy, &AppWindow::set_key_creation_status},
      [self = shared_from_this(), password = copy_password(window.key_creation_password_input()),
       confirmation = copy_password(window.key_creation_confirm_input()), asked = lock_count(*context_.app)]() mutable {
        auto outcome = rewrite_key_files(self->context_, password.view(), asked, [&] {
          return create_content_key(self->context_.app->data_dir, password.view(), confirmation.view());
        });
        password = {};
        confirmation = {};
        return outcome;
      },
      [](AppWindow& shown, const QString& fingerprint) {
        shown.set_key_creation_password_input({});
        shown.set_key_creation_confirm_input({});
        shown.clear_strength(StrengthMeter::key_creation);
        show_new_key(shown, fingerprint);
      },
      window.key_exists()
          ? UntoldRewrite{kKeyReplacedBehindLockText, false, QStringLiteral("Remplacement de la clé non effectué"),
                          QStringLiteral("Votre clé reste celle d'avant.")}
          : UntoldRewrite{kKeyCreatedBehindLockText, false, QStringLiteral("Création de la clé non effectuée")});
}

void KeyHandlers::choose_private_key_file(AppWindow&) {
  auto work = [self = shared_from_this(), sink = context_.link.result_sink()] {
    auto chosen = self->context_.file_dialogs->open_file(QStringLiteral("Choisir la clé privée reçue de l'admin"),
                                                         QStringLiteral("Clé privée PEM"), QStringLiteral("pem"));
    if (!chosen) return;
    sink.post([slot = self->context_.picked_private_key, path = std::move(*chosen)](AppWindow& window) {
      window.set_private_key_path(display_path(path));
      slot->replace(path);
    });
  };
  start_worker_or_tell(context_.link, &AppWindow::set_key_import_status, std::move(work));
}

void KeyHandlers::import_received_key(AppWindow& window) {
  auto path = context_.picked_private_key->copy();
  if (!path) return window.set_key_import_status(QStringLiteral("Choisissez d'abord la clé privée."));
  run_key_rewrite(
      window, context_, {&AppWindow::set_key_import_busy, &AppWindow::set_key_import_status},
      [self = shared_from_this(), path = *path, password = copy_password(window.key_import_password_input()),
       asked = lock_count(*context_.app)]() mutable {
        KeyRewrite outcome = [&]() -> KeyRewrite {
          auto pem = velnari_commun::read_whole_file_secure(path);
          if (!pem) return {std::unexpected("lecture impossible : " + pem.error().message)};
          const std::string_view pem_text(reinterpret_cast<const char*>(pem->data()), pem->size());
          return rewrite_key_files(self->context_, password.view(), asked, [&] {
            return import_private_key(self->context_.app->data_dir, pem_text, password.view());
          });
        }();
        password = {};
        return outcome;
      },
      [slot = context_.picked_private_key, path = *path](AppWindow& shown, const QString& fingerprint) {
        // The imported file is forgotten with its line; one picked while the import ran stays chosen.
        if (slot->copy() == path) {
          slot->clear();
          shown.set_private_key_path({});
        }
        shown.set_key_import_password_input({});
        show_new_key(shown, fingerprint);
      },
      UntoldRewrite{window.key_exists() ? kReceivedKeyReplacedBehindLockText : kReceivedKeyImportedBehindLockText, true,
                    QStringLiteral("Import de la clé reçue non effectué")});
}

void KeyHandlers::run_unlock(AppWindow& window, ActionFlags flags, const QString& password,
                             std::function<void(AppWindow&)> show) {
  run_action(window, context_.link, flags,
             [self = shared_from_this(), password = copy_password(password), asked = lock_count(*context_.app),
              show = std::move(show), set_status = flags.set_status]() mutable -> ShowResult {
               auto unlocked = self->context_.unlock(*self->context_.app, password.view(), asked);
               password = {};
               return [self, error = failure_text(unlocked), show, set_status](AppWindow& shown) {
                 OvertakenNotices& notices = *self->context_.notices;
                 if (error) {
                   // The old password was refused: the person must learn why.
                   if (notices.key_files.isEmpty()) return (shown.*set_status)(*error);
                   return (shown.*set_status)(*error + QLatin1Char('\n') + notices.key_files);
                 }
                 forget_key_files_notice(notices, shown);
                 show(shown);
               };
             });
}

void KeyHandlers::unlock_key(AppWindow& window) {
  run_unlock(window, {&AppWindow::set_key_unlock_busy, &AppWindow::set_key_unlock_status},
             window.key_unlock_password_input(), [](AppWindow& shown) {
               shown.set_key_unlock_password_input({});
               shown.set_key_page_unlocked(true);
               shown.set_content_key_unlocked(true);
             });
}

void KeyHandlers::unlock_key_for_server(AppWindow& window, const QString& server_id, const QString& label) {
  run_unlock(window, {&AppWindow::set_server_unlock_busy, &AppWindow::set_server_unlock_status},
             window.server_unlock_password_input(), [server_id, label](AppWindow& shown) {
               shown.set_server_unlock_password_input({});
               shown.set_server_unlock_server_id({});
               shown.set_content_key_unlocked(true);
               // As if the server's row had been clicked with the key unlocked.
               shown.invoke_open_server_conversations(server_id, label);
             });
}

void KeyHandlers::submit_key_password_change(AppWindow& window) {
  run_key_rewrite(
      window, context_, {&AppWindow::set_key_password_change_busy, &AppWindow::set_key_password_change_status},
      [self = shared_from_this(), current = copy_password(window.current_key_password_input()),
       fresh = copy_password(window.new_key_password_input()),
       confirmation = copy_password(window.confirm_key_password_input()), asked = lock_count(*context_.app)]() mutable {
        auto outcome = rewrite_key_files(self->context_, fresh.view(), asked, [&] {
          return change_key_password(self->context_.app->data_dir, current.view(), fresh.view(), confirmation.view());
        });
        current = {};
        fresh = {};
        confirmation = {};
        return outcome;
      },
      [](AppWindow& shown, const QString&) {
        shown.set_current_key_password_input({});
        shown.set_new_key_password_input({});
        shown.set_confirm_key_password_input({});
        // Hidden with its score; its texts stay, unseen, until the next edit.
        shown.set_new_key_password_score(-1);
        shown.set_key_password_change_status(QStringLiteral("Mot de passe de la clé changé."));
      },
      // The key page and the home page's unlock panel say which password opens the key.
      UntoldRewrite{kKeyPasswordChangedBehindLockText, std::nullopt,
                    QStringLiteral("Changement du mot de passe de la clé non effectué"),
                    QStringLiteral("La clé s'ouvre toujours avec l'ancien mot de passe.")});
}

void KeyHandlers::export_signature_request(AppWindow& window) {
  run_action(window, context_.link, {&AppWindow::set_signature_request_busy, &AppWindow::set_signature_request_status},
             [self = shared_from_this(), asked = lock_count(*context_.app),
              firstname = to_utf8(window.signature_request_firstname_input()),
              lastname = to_utf8(window.signature_request_lastname_input()),
              role = to_utf8(window.signature_request_role_input())]() -> ShowResult {
               const KeyContext& context = self->context_;
               QString status = [&]() -> QString {
                 auto password = require_content_key_password(*context.app);
                 if (!password) return session_error_text(password.error());
                 auto request =
                     build_signature_request(context.app->data_dir, password->view(), firstname, lastname, role);
                 *password = {};
                 if (!request) return to_qstring(format_document_error(request.error()));
                 auto chosen =
                     context.file_dialogs->save_file(QStringLiteral("Exporter la requête (à transmettre à l'admin)"),
                                                     QStringLiteral("Requête de signature JSON"),
                                                     QStringLiteral("json"), QStringLiteral("demande_signature.json"));
                 if (!chosen) return kExportCancelled;
                 if (auto failed = write_exported_file(*context.app, asked, *chosen, velnari_commun::as_bytes(*request),
                                                       kSharedDocumentMode))
                   return *failed;
                 return QStringLiteral("Demande écrite -> ") + display_path(*chosen);
               }();
               return [status](AppWindow& shown) { shown.set_signature_request_status(status); };
             });
}

void KeyHandlers::export_private_key(AppWindow& window) {
  run_action(window, context_.link,
             {&AppWindow::set_private_key_export_busy, nullptr, &AppWindow::set_private_key_export_status},
             [self = shared_from_this(), asked = lock_count(*context_.app)]() -> ShowResult {
               const KeyContext& context = self->context_;
               QString status = [&]() -> QString {
                 auto password = require_content_key_password(*context.app);
                 if (!password) return session_error_text(password.error());
                 auto pem = export_private_key_pem(context.app->data_dir, password->view());
                 *password = {};
                 if (!pem) return to_qstring(format_document_error(pem.error()));
                 auto chosen = context.file_dialogs->save_file(
                     QStringLiteral("Exporter ma clé privée (reste chiffrée par son mot de passe)"),
                     QStringLiteral("Clé privée PEM"), QStringLiteral("pem"), QStringLiteral("ma_cle_privee.pem"));
                 // Encrypted under the key password, but still a secret: the user's own.
                 auto failed = chosen ? write_exported_file(*context.app, asked, *chosen,
                                                            velnari_commun::as_bytes(*pem), kPrivateDocumentMode)
                                      : std::nullopt;
                 velnari_commun::wipe(*pem);
                 if (!chosen) return kExportCancelled;
                 if (failed) return *failed;
                 return QStringLiteral("Exporté -> ") + display_path(*chosen);
               }();
               return [status](AppWindow& shown) { shown.set_private_key_export_status(status); };
             });
}

std::shared_ptr<KeyHandlers> register_key_handlers(AppWindow& window, KeyContext context) {
  auto family = std::make_shared<KeyHandlers>(std::move(context));
  using F = KeyHandlers;
  register_routes(window, family, Route{&AppWindow::on_open_key_page, &F::open_key_page},
                  Route{&AppWindow::on_create_key, &F::create_key},
                  Route{&AppWindow::on_choose_private_key_file, &F::choose_private_key_file},
                  Route{&AppWindow::on_import_received_key, &F::import_received_key},
                  Route{&AppWindow::on_unlock_key, &F::unlock_key},
                  Route{&AppWindow::on_unlock_key_for_server, &F::unlock_key_for_server},
                  Route{&AppWindow::on_submit_key_password_change, &F::submit_key_password_change},
                  Route{&AppWindow::on_export_signature_request, &F::export_signature_request},
                  Route{&AppWindow::on_export_private_key, &F::export_private_key});
  return family;
}

}  // namespace reraderavi::app
