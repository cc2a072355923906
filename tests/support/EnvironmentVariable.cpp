/*
 * Sets or unsets one environment variable for a while: construction notes the current state first,
 * and later changes and the final restore share one helper in which a missing value means unset.
 */
#include "support/EnvironmentVariable.h"

#include <cstdlib>

namespace testsupport {
namespace {

void assign(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

}  // namespace

EnvironmentVariable::EnvironmentVariable(std::string name) : name_(std::move(name)) {
    // Copied into a string, because setenv may invalidate the pointer.
    if (const char* earlier = std::getenv(name_.c_str())) earlier_ = earlier;
}

EnvironmentVariable::EnvironmentVariable(std::string name, std::optional<std::string> value)
    : EnvironmentVariable(std::move(name)) {
    set(value);
}

void EnvironmentVariable::set(const std::optional<std::string>& value) { assign(name_, value); }

EnvironmentVariable::~EnvironmentVariable() { assign(name_, earlier_); }

}  // namespace testsupport
