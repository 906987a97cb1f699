/*
 * Works on one UTF-16 unit at a time, so an escape character (0x1b) comes out as the four
 * characters \x1b.
 */
#include "TerminalText.h"

QString terminalSafe(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) {
            safe += QStringLiteral("\\x%1").arg(static_cast<uint>(code), 2, 16, QLatin1Char('0'));
        } else {
            safe += c;
        }
    }
    return safe;
}
