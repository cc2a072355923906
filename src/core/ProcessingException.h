#pragma once

#include <exception>
#include <string>

/// The one exception type of the system. Its message is a complete English
/// sentence meant for the user; front ends show it unchanged.
class ProcessingException : public std::exception {
public:
    explicit ProcessingException(const std::string& message) : message_(message) {}

    /// The message; valid as long as this exception object lives.
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};
