/*
 * Reads transfer bounds from environment variables and words such bounds for messages. The
 * overload without arguments hands the built-in limits and the two standard variable names to the
 * general one, which replaces a field when its variable holds a value and otherwise keeps what it
 * was given.
 */
#include "client/TransferLimits.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/ProcessingException.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// A whole number from `minimum` to `maximum` in the variable, nullopt when it
// is unset or empty.
std::optional<uint64_t> wholeNumberOf(const char* variable, uint64_t minimum, uint64_t maximum,
                                      const char* unit) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return std::nullopt;
    uint64_t number = 0;
    bool valid = true;
    // The bound is checked after each digit, so the loop stops long before the number could
    // overflow: with a maximum of 86400, 86401 fails on its fifth digit. A character that is no
    // digit spoils the number, but valid is then false and the number goes unused.
    for (const char* c = value; *c != '\0' && valid; ++c) {
        valid = *c >= '0' && *c <= '9';
        number = number * 10 + static_cast<uint64_t>(*c - '0');
        valid = valid && number <= maximum;
    }
    if (!valid || number < minimum)
        throw ProcessingException("The environment variable " + std::string(variable) +
                                  " must be a whole number of " + unit + " from " + std::to_string(minimum) +
                                  " to " + std::to_string(maximum) + ", not '" + value + "'.");
    return number;
}

}  // namespace

TransferLimits TransferLimits::fromEnvironment() {
    return fromEnvironment(TransferLimits{}, kDeadlineVariable, kMaxAnswerVariable);
}

TransferLimits TransferLimits::fromEnvironment(TransferLimits limits, const char* deadlineVariable,
                                               const char* maxAnswerVariable) {
    if (auto seconds = wholeNumberOf(deadlineVariable, 1, 86400, "seconds"))
        limits.deadline = std::chrono::seconds(*seconds);
    if (auto mib = wholeNumberOf(maxAnswerVariable, 1, 4096, "MiB"))
        limits.maxBodyBytes = static_cast<std::size_t>(*mib) * kMiB;
    return limits;
}

std::string TransferLimits::describeSize(std::size_t bytes) {
    // Zero would pass the remainder test, so it is kept out and reads "0 bytes"; 1572864, one and
    // a half MiB, stays in bytes too.
    if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string TransferLimits::describeDuration(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " seconds";
    return std::to_string(duration.count()) + " milliseconds";
}
