/*
 * Supplies the default behaviour of the interface: an identifier made from host and user name, and
 * two notifications that do nothing unless overridden.
 */
#include "core/UIInterface.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/CryptUtil.h"
#include "core/Util.h"

std::optional<std::string> UIInterface::getAnonymousClientId() {
    if (anonymousClientId_) return anonymousClientId_;

    // Zero-filled and offered one byte short, so the name stays terminated even when gethostname
    // cuts it.
    char host[200] = {};
    std::string text = gethostname(host, sizeof host - 1) == 0 ? std::string(host) : "unknown";
    const char* user = std::getenv("USER");
    text += "/";
    text += user != nullptr ? user : "unknown";

    // Only the digest leaves the machine.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    anonymousClientId_ = "01" + Util::toHex(CryptUtil::hashData(bytes));
    return anonymousClientId_;
}

void UIInterface::filePassedOver(const std::filesystem::path&, const std::string&) {}

void UIInterface::waitingForDirectory(const std::filesystem::path&) {}
