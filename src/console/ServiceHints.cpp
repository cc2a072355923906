/*
 * Builds the sentences shown after a failed service call, one for a service that does not answer
 * and one for an answer with an error status.
 */
#include "console/ServiceHints.h"

#include "client/ServiceStatusError.h"

namespace ServiceHints {

std::string unreachable(const std::string& serverUrl, const std::string& serverOption) {
    return "The sealing service at " + serverUrl +
           " does not answer: start the local one with \"quorvantis serve\" (or \"systemctl --user start "
           "quorvantis-sealserver\"), or name another one with " +
           serverOption + " URL.";
}

std::string refused(const ServiceStatusError& error) {
    // An error without a URL still gives a readable sentence: "The sealing service at its address
    // answered 503".
    const std::string where = "The sealing service at " +
                              (error.url().empty() ? "its address" : error.url()) + " answered " +
                              std::to_string(error.status());
    if (error.serviceText().empty()) return where + " and gave no reason.";
    return where + ": " + error.serviceText();
}

}  // namespace ServiceHints
