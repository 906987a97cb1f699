// The interface's translations, bundled in the resources. English is one of them: Qt's plural forms
// ("%n app(s)") read right only through a translation, English included.
#pragma once

namespace Translations {

// Installs the bundled translation for the user's languages, or the English one, on the running
// application. Once per process; later calls do nothing.
void install();

} // namespace Translations
