#pragma once

#include <string>

#include "core/ProcessingException.h"

/// The sealing service answered with an HTTP status other than 200 and no
/// redirect: "Unexpected response code <status>." Callers that can act on a
/// particular status (404 for an id the service does not know) catch this.
class ServiceStatusError : public ProcessingException {
public:
    explicit ServiceStatusError(long status)
        : ProcessingException("Unexpected response code " + std::to_string(status) + "."), status_(status) {}

    long status() const { return status_; }

private:
    long status_;
};
