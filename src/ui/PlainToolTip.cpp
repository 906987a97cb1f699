#include "PlainToolTip.h"

#include <QTextDocument>

QString plainToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text)) {
        return text; // unchanged, so a tooltip without markup reads exactly as written
    }
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}
