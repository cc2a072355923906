/*
 * Reads the service configurations from one JSON document and hands them to callers of APICaller.
 * loadSource picks the document and notes its origin, readPresets checks the "presets" array, and
 * readConfiguration turns one object into an APIConfiguration. The origin travels along so that an
 * error can say which document is at fault. Nothing is kept between calls: the document is loaded
 * and checked again each time.
 */
#include <filesystem>
#include <optional>

#include "client/APICaller.h"
#include "client/EmbeddedPresets.h"
#include "core/JsonMembers.h"
#include "core/JsonNesting.h"
#include "core/ProcessingException.h"
#include "core/Util.h"
#include "core/XdgDirectories.h"

// The preset configurations come from config/presets.json, compiled in; a
// user file replaces them as a whole, so that a deployment can point the
// presets at its own service without a rebuild.

namespace {

// The document is the parser's discarded value when the built-in text does not parse; readPresets
// turns that into an error.
struct PresetSource {
    nlohmann::json document;
    std::string origin;  // for messages: the file, or the built-in set
};

std::optional<std::filesystem::path> userPresetsFile() {
    const std::optional<std::filesystem::path> configHome = XdgDirectories::configHome();
    if (!configHome) return std::nullopt;
    return *configHome / "quorvantis" / "presets.json";
}

[[noreturn]] void malformed(const std::string& origin, const std::string& detail) {
    throw ProcessingException("The service configurations in " + origin + " are not usable: " + detail + ".");
}

PresetSource loadSource() {
    std::optional<std::filesystem::path> file = userPresetsFile();
    // This form of exists does not throw, so a path that cannot be looked up counts as absent and
    // the built-in set is used. A file that exists but is unreadable or malformed raises an error
    // instead of falling back.
    std::error_code ignored;
    if (!file || !std::filesystem::exists(*file, ignored))
        return {nlohmann::json::parse(embedded::presetsJson(), nullptr, false), "the built-in presets"};

    std::string origin = "the file " + file->string();
    std::string text;
    try {
        text = Util::readFileAsText(*file);
    } catch (const ProcessingException&) {
        malformed(origin, "the file cannot be read");
    }
    JsonNesting::require(text, "The presets file " + file->string());
    // With exceptions switched off, a syntax error gives a discarded value, so the message can
    // name the file.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) malformed(origin, "it is not valid JSON");
    return {std::move(document), origin};
}

APIConfiguration readConfiguration(const nlohmann::json& value, const std::string& where,
                                   const std::string& origin) {
    if (!value.is_object()) malformed(origin, where + " is not an object");
    const JsonMembers members("The service configurations in " + origin, [](const std::string& source,
                                                                            const JsonMemberFault& fault) {
        return source + " are not usable: " + fault.parent + " lacks the text member \"" + fault.name + "\".";
    });
    auto text = [&](const char* member) { return members.string(value, member, where); };
    // Braced initialisers run from left to right, so with several members missing the error names
    // the first one in this order.
    return {text("name"), text("serverURL"), text("apiKey"), text("apiCredential")};
}

std::list<APIConfiguration> readPresets(const PresetSource& source) {
    if (source.document.is_discarded()) malformed(source.origin, "they are not valid JSON");
    // A document that is no object is treated like one without "presets", so the next test covers
    // both.
    auto presets = source.document.is_object() ? source.document.find("presets") : source.document.end();
    if (presets == source.document.end() || !presets->is_array() || presets->empty())
        malformed(source.origin, "\"presets\" must be a non-empty array");
    std::list<APIConfiguration> configurations;
    for (std::size_t i = 0; i < presets->size(); ++i)
        configurations.push_back(
            readConfiguration((*presets)[i], "preset " + std::to_string(i + 1), source.origin));
    return configurations;
}

}  // namespace

std::list<APIConfiguration> APICaller::getConfigurations() { return readPresets(loadSource()); }

APIConfiguration APICaller::getConfigurationForExamplesAndHelp() {
    PresetSource source = loadSource();
    // The whole file must be sound, even when only the examples are wanted.
    readPresets(source);
    // readPresets has already thrown unless the document is an object, so only the member itself
    // can be missing here.
    auto examples = source.document.find("examples");
    if (examples == source.document.end()) malformed(source.origin, "\"examples\" is missing");
    return readConfiguration(*examples, "\"examples\"", source.origin);
}
