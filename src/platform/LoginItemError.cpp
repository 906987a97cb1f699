/*
 * Gives each LoginItemError case a fixed message, which the constructor hands to UserFacingError
 * before m_case is set; description() can run that early because it is static.
 */
#include "LoginItemError.h"

LoginItemError::LoginItemError(Case errorCase) : UserFacingError(description(errorCase)), m_case(errorCase) {}

const char *LoginItemError::description(Case errorCase)
{
    switch (errorCase) {
    case Case::unsafeAutostartDirectory:
        return "The autostart folder failed validation.";
    case Case::foreignAutostartEntry:
        return "An autostart entry that Brisvel did not write is in the way; it was left unchanged.";
    case Case::unsupportedExecutablePath:
        return "Brisvel's install path cannot be written into an autostart entry.";
    }
    // Reached by values outside the enumerators.
    return "The autostart entry could not be changed.";
}
