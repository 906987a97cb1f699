/*
 * Passes the count to Qt's translator, which picks the plural form.
 */
#include "ActivityText.h"

#include <QCoreApplication>

namespace ActivityText {

QString appsMakingSound(int count)
{
    return QCoreApplication::translate("ActivityText", "%n app(s) making sound", nullptr, count);
}

} // namespace ActivityText
