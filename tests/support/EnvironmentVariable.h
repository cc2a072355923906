#pragma once

#include <optional>
#include <string>

namespace testsupport {

/// Sets (or, with nullopt, unsets) an environment variable for the guard's
/// lifetime and restores the earlier state afterwards. Tests using it must
/// not run threads that read the environment meanwhile.
class EnvironmentVariable {
public:
    EnvironmentVariable(std::string name, std::optional<std::string> value);
    ~EnvironmentVariable();
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> earlier_;
};

}  // namespace testsupport
