#pragma once

#include <string>

#include "core/ProcessingException.h"

/// The sealing service answered with an HTTP status other than 200 and no
/// redirect: "Unexpected response code <status>." Callers that can act on a
/// particular status (404 for an id the service does not know) catch this;
/// front ends show the address and the service's own words beside it.
class ServiceStatusError : public ProcessingException {
public:
    explicit ServiceStatusError(long status, std::string url = {}, std::string serviceText = {})
        : ProcessingException("Unexpected response code " + std::to_string(status) + "."),
          status_(status),
          url_(std::move(url)),
          serviceText_(std::move(serviceText)) {}

    long status() const { return status_; }
    /// The address that answered so; empty when not known.
    const std::string& url() const { return url_; }
    /// What the service said about it: the "error" member of a JSON answer,
    /// else the answer's first line; at most 300 characters, control
    /// characters dropped. Empty when the answer said nothing.
    const std::string& serviceText() const { return serviceText_; }

private:
    long status_;
    std::string url_;
    std::string serviceText_;
};
