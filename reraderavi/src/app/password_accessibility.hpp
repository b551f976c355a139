#pragma once

// What assistive technologies read of a password field. On Qt 6.4 the
// toolkit's own accessible interface of a text input gives its text in the
// clear (its value and its text interface), whatever its echo mode and even
// with Accessible.passwordEdit set. The factory below answers first for the
// text inputs (TextInput, TextField and the QML types built on them) that are
// in the accessibility tree or in a password echo mode. Its interface looks at
// the echo mode on every question: in a password mode it gives one mask
// character per character of the text (nothing at all for NoEcho) and no
// words or lines, and reports the password-edit state; in the normal mode it
// gives the text, as the toolkit's does. Otherwise it does what the toolkit's
// does: role EditableText, the name and description of the Accessible attached
// object, focus and enabled states, geometry, parent and children, cursor and
// selection offsets, the set-focus action.

class QAccessibleInterface;
class QObject;
class QString;

namespace reraderavi::app {

// Installs the factory so that it is asked before any installed so far (the
// toolkit's is installed when its library loads); again moves it back in
// front. Call it before the first window's items exist: an interface already
// made stays as it was made.
void install_password_accessibility();

// The factory itself (stateless): an interface for `object` when it is such a
// text input, else nullptr (the toolkit's factory answers).
QAccessibleInterface* password_accessible_factory(const QString& class_name, QObject* object);

}  // namespace reraderavi::app
