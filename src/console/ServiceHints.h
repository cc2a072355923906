#pragma once

#include <string>

class ServiceStatusError;

/// The second line our programs print under a failed service call, so that
/// the person reading it knows where the failure happened and what to do.
namespace ServiceHints {

/// For a service that does not answer at `serverUrl`:
/// "The sealing service at URL does not answer: start the local one with
/// "quorvantis serve" (or "systemctl --user start quorvantis-sealserver"),
/// or name another one with OPTION URL." `serverOption` is the option of
/// the program that names the service ("--server").
std::string unreachable(const std::string& serverUrl, const std::string& serverOption);

/// For an answer with an error status: "The sealing service at URL answered
/// N: TEXT" with the service's own text, or "... answered N and gave no
/// reason." when it said nothing.
std::string refused(const ServiceStatusError& error);

}  // namespace ServiceHints
