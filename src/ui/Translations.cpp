/*
 * Loads one bundled translation into a translator the application owns, then registers it; the
 * application object must exist first.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace Translations {

void install()
{
    static bool installed = false;
    if (installed || QCoreApplication::instance() == nullptr) {
        return;
    }
    auto *translator = new QTranslator(QCoreApplication::instance());
    // The user's languages first ("brisvel_de.qm", …), else English, which every build carries.
    if (!translator->load(QLocale(), QStringLiteral("brisvel"), QStringLiteral("_"),
                          QStringLiteral(":/i18n")) &&
        !translator->load(QStringLiteral(":/i18n/brisvel_en.qm"))) {
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    // Set only on success, so a call made before the application exists, or one whose loads both
    // failed, can be repeated.
    installed = true;
}

} // namespace Translations
