#pragma once

// The desktop portal's file chooser on a given bus connection.

#include "app/file_dialogs.hpp"

#include <QDBusConnection>

namespace reraderavi::app {

// As start_portal_dialog, on `bus` rather than the session bus.
void start_portal_dialog_on(const QDBusConnection& bus, AppWindow& window, const DialogRequest& request,
                            DialogReply reply);

}  // namespace reraderavi::app
