#pragma once

#include <exception>
#include <string>

/// The error the engine and the client raise for everything that goes wrong.
/// Its message is a complete English sentence meant for the user; front ends
/// show it unchanged. A few subclasses let a caller tell a case apart (a
/// connection that could not be made, files passed over, an HTTP status);
/// the service, the checker and the verifier keep small error types of their
/// own, which never reach the engine.
class ProcessingException : public std::exception {
public:
    explicit ProcessingException(const std::string& message) : message_(message) {}

    /// The message; valid as long as this exception object lives.
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};
