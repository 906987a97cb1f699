// Base of the application's error types: what() is a complete sentence meant for the user, in UTF-8.
// Each error enumeration derives one small type that adds its case (and a status where it has one).
#pragma once

#include <QString>

#include <exception>
#include <string>
#include <utility>

class UserFacingError : public std::exception {
public:
    explicit UserFacingError(std::string text) : m_text(std::move(text)) {}

    [[nodiscard]] const char *what() const noexcept override { return m_text.c_str(); }
    [[nodiscard]] QString text() const { return QString::fromStdString(m_text); }

private:
    std::string m_text;
};

// An error of the system (errno, a library) passed on with the system's own description.
class SystemError : public UserFacingError {
public:
    SystemError(int code, std::string text) : UserFacingError(std::move(text)), m_code(code) {}
    [[nodiscard]] int code() const noexcept { return m_code; }

private:
    int m_code;
};
