#pragma once

#include <optional>
#include <string>

namespace testsupport {

/// Restores an environment variable to its earlier state (value or absence)
/// when the guard goes, whatever the test set meanwhile. Tests using it must
/// not run threads that read the environment meanwhile.
class EnvironmentVariable {
public:
    /// Remembers the variable and changes nothing.
    explicit EnvironmentVariable(std::string name);
    /// Remembers the variable, then sets it (or, with nullopt, unsets it).
    EnvironmentVariable(std::string name, std::optional<std::string> value);
    /// Sets (or, with nullopt, unsets) the variable.
    void set(const std::optional<std::string>& value);
    ~EnvironmentVariable();
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> earlier_;
};

}  // namespace testsupport
