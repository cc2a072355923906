#pragma once

#include <string>
#include <string_view>

/// The protocol trace of verbose service calls, written to standard error.
namespace ProtocolTrace {

/// Placeholder written instead of the credential header's value.
inline constexpr std::string_view kHiddenValue = "[hidden]";

/// Switches the trace of `handle` (a CURL*) on or off. When on, connection
/// events and headers go to standard error, with the credential hidden.
void install(void* handle, bool enabled);

/// `headers` (one or more trace lines, CRLF or LF terminated) with whatever
/// follows "X-ApiKey:" in a line (any case, anywhere in the line) replaced by
/// kHiddenValue.
std::string redactCredential(std::string_view headers);

}  // namespace ProtocolTrace
