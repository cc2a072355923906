/*
 * Reads the publisher's manifest and judges an update offer by it. verified() checks the signature
 * over the raw bytes and only then passes them to parse(), which refuses any text that breaks the
 * format and returns a filled manifest. checkOffer() compares that manifest with the announced
 * version, the package name and the clock. checkPackage() compares it with the downloaded bytes.
 * Both leave the manifest unchanged and report a mismatch by throwing.
 */
#include "desktop/UpdateManifest.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/CryptUtil.h"
#include "core/JsonMembers.h"
#include "core/JsonNesting.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "signing/PublisherKey.h"

namespace {

constexpr const char* kSource = "The update manifest";

// Does not check the length itself: the caller must ensure that `from + count` lies within the
// text.
bool isDigits(const std::string& text, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Expects digits that were already checked, since std::stoi throws on others. It reads base ten,
// so "08" gives 8, and four digits at most cannot overflow.
int number(const std::string& text, std::size_t from, std::size_t count) {
    return std::stoi(text.substr(from, count));
}

// "YYYY-MM-DDTHH:MM:SSZ", a real date and time of day, in seconds since
// 1970; nothing else, so that no local time zone or lenient reading can move
// the moment.
int64_t utcSeconds(const std::string& text, const JsonMembers& members) {
    // Each 'd' stands for one digit; every other character must match exactly, including the
    // capital T and Z.
    static const std::string kShape = "dddd-dd-ddTdd:dd:ddZ";
    bool shaped = text.size() == kShape.size();
    // A text of the wrong length never enters the loop, which keeps text[i] in range.
    for (std::size_t i = 0; shaped && i < kShape.size(); ++i)
        shaped = kShape[i] == 'd' ? isDigits(text, i, 1) : text[i] == kShape[i];
    if (!shaped) members.malformed("member \"expires\" is not a time of the form YYYY-MM-DDTHH:MM:SSZ");
    using namespace std::chrono;
    // Building the date accepts impossible values such as 2023-02-29; date.ok() below is what
    // refuses them.
    const year_month_day date{year(number(text, 0, 4)), month(static_cast<unsigned>(number(text, 5, 2))),
                              day(static_cast<unsigned>(number(text, 8, 2)))};
    const int hour = number(text, 11, 2);
    const int minute = number(text, 14, 2);
    const int second = number(text, 17, 2);
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        members.malformed("member \"expires\" names no real date and time");
    // Counts whole days and then adds the time: 1970-01-02T00:01:00Z gives 86400 + 60 = 86460.
    const sys_seconds moment = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    return moment.time_since_epoch().count();
}

// An empty text passes, so the caller checks the length as well.
bool isLowerHex(const std::string& text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

UpdateManifest UpdateManifest::verified(const std::vector<uint8_t>& bytes,
                                        const std::vector<uint8_t>& signature,
                                        const PublisherKey& publisher) {
    // Must stay ahead of parse(), so that the JSON parser sees only bytes the publisher signed.
    if (!publisher.verifies(bytes, signature))
        throw ProcessingException(
            "The update server's manifest does not carry a valid signature of its publisher, so no update is "
            "offered.");
    return parse(bytes);
}

UpdateManifest UpdateManifest::parse(const std::vector<uint8_t>& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    // Works on the raw text, so it has to come before the parser builds a tree from it.
    JsonNesting::require(text, kSource);
    const JsonMembers members(kSource);
    // With exceptions turned off, a syntax error yields a discarded value, which is then reported
    // like every other malformed manifest.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) members.malformed("it is not JSON");
    if (!json.is_object()) members.malformed("it is not a JSON object");

    // Checked before the other members, so that a manifest of another format is reported as that
    // and not as one with a missing member.
    const std::string format = members.string(json, "format");
    if (format != kFormat)
        members.malformed("its format is \"" + format + "\", not \"" + std::string(kFormat) + "\"");
    UpdateManifest manifest;
    manifest.version = members.string(json, "version");
    manifest.package = members.string(json, "package");
    manifest.size = members.unsignedInteger(json, "size");
    manifest.sha256 = members.string(json, "sha256");
    manifest.expiresText = members.string(json, "expires");
    if (manifest.version.empty()) members.malformed("member \"version\" is empty");
    if (manifest.package.empty()) members.malformed("member \"package\" is empty");
    if (manifest.sha256.size() != 64 || !isLowerHex(manifest.sha256))
        members.malformed("member \"sha256\" is not 64 lower-case hex digits");
    manifest.expires = utcSeconds(manifest.expiresText, members);
    return manifest;
}

// The first mismatch decides the message. The expiry moment itself already counts as expired: with
// `expires` at 1000, a `now` of 999 passes and 1000 throws.
void UpdateManifest::checkOffer(const std::string& versionText, const std::string& packageName,
                                int64_t now) const {
    if (version != versionText)
        // Not quoted: the version file is anyone's text, the manifest the
        // publisher's.
        throw ProcessingException(
            "The update server's version file names another version than its signed "
            "manifest (" +
            version + "), so no update is offered.");
    if (package != packageName)
        throw ProcessingException("The update server's signed manifest describes the package " + package +
                                  ", not " + packageName + ", so no update is offered.");
    // An old release's manifest, replayed by whoever answers for the update
    // server, has run out.
    if (now >= expires)
        throw ProcessingException("The update server's signed manifest for version " + version +
                                  " expired on " + expiresText + ", so no update is offered.");
}

void UpdateManifest::checkPackage(const std::vector<uint8_t>& bytes) const {
    // A wrong size settles the matter without hashing. The hashes are compared as text, which is
    // why parse() insists on lower case.
    if (bytes.size() != size || Util::toHex(CryptUtil::hashData(bytes)) != sha256)
        throw ProcessingException(
            "The downloaded update package does not match its signed manifest, so it was neither saved nor "
            "opened.");
}
