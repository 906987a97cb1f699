// Why the XDG autostart login item refused to register or unregister.
#pragma once

#include "UserFacingError.h"

class LoginItemError : public UserFacingError {
public:
    enum class Case {
        unsafeAutostartDirectory,  // the autostart folder is a link, another user's, or writable by others
        foreignAutostartEntry,     // an entry with the app's name exists and is not exactly the app's own
        unsupportedExecutablePath, // the executable's path cannot be written into an entry
    };

    explicit LoginItemError(Case errorCase);
    [[nodiscard]] Case errorCase() const noexcept { return m_case; }
    [[nodiscard]] static const char *description(Case errorCase);

private:
    Case m_case;
};
