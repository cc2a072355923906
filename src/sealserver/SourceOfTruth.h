#pragma once

#include <stdexcept>
#include <string>

#include "sealformat/Digest.h"
#include "sealformat/Seal.h"

namespace sealserver {

/// An anchoring attempt that failed; the value can be tried again later.
class AnchorError : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// A place where anchored values are written for good.
class SourceOfTruth {
public:
    virtual ~SourceOfTruth() = default;
    /// The name accounts use for it in the configuration.
    virtual std::string name() const = 0;
    /// Writes sealformat::anchorPayload(value) and says where and when. Throws AnchorError.
    virtual sealformat::Anchor anchor(const sealformat::Digest& value) = 0;
};

}  // namespace sealserver
