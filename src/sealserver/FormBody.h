#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sealserver {

using FormParams = std::map<std::string, std::string>;

class FormBodyError : public std::runtime_error {
    using runtime_error::runtime_error;
};

/// Decodes an application/x-www-form-urlencoded body ("+" is a blank,
/// "%XX" a byte). Throws FormBodyError for a bad escape or a name given twice.
FormParams parseFormBody(std::string_view body);

}  // namespace sealserver
