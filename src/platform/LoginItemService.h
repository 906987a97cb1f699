// The desktop's login-item service for the running application: whether it starts the app at login, and
// registration and unregistration. An interface, so that the launch-at-login logic can be driven by another
// implementation (tests use a scripted one).
#pragma once

// Values as the service reports them; any other value is an unknown status.
enum class LoginItemStatus : int {
    notRegistered = 0,    // the app does not start at login through the service
    enabled = 1,          // the app starts at login through the service
    requiresApproval = 2, // registered, waiting for the user's approval
    notFound = 3,         // the service does not know the app
};

class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    LoginItemService() = default;
    LoginItemService(const LoginItemService &) = delete;
    LoginItemService &operator=(const LoginItemService &) = delete;
    LoginItemService(LoginItemService &&) = delete;
    LoginItemService &operator=(LoginItemService &&) = delete;

    // Read afresh at every call; never fails.
    [[nodiscard]] virtual LoginItemStatus status() = 0;
    // Throw the service's own error (a UserFacingError) when they fail.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
    // Whether status() can ever answer notFound. When it cannot, no other way of starting at login is
    // consulted, so the app never reports a start that the desktop would not perform.
    [[nodiscard]] virtual bool mayReportNotFound() const = 0;
};
