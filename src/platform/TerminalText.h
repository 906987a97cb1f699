// Text that another process chose (an app's name, its id, a desktop entry's field), made safe for a terminal.
#pragma once

#include <QString>

// Every control character (C0, DEL, C1) becomes a visible \xHH, so an escape sequence in a name cannot clear,
// retitle or otherwise drive the terminal it is printed to.
QString terminalSafe(const QString &text);
