#include "engine/VerifierAnswer.h"

#include <simdjson.h>

#include <nlohmann/json.hpp>

#include "core/JsonNesting.h"
#include "core/ProcessingException.h"
#include "engine/SealFiles.h"

VerifierAnswer::VerifierAnswer(std::string text, const std::string& bulkSealId) : text_(std::move(text)) {
    const std::size_t length = text_.size();
    text_.append(simdjson::SIMDJSON_PADDING, ' ');
    auto noList = [&] {
        return ProcessingException("The seal verifier returned no list of seals for the bulk seal " +
                                   bulkSealId + " .");
    };
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;
    simdjson::ondemand::array array;
    if (parser.iterate(text_.data(), length, text_.size()).get(document) != simdjson::SUCCESS ||
        document.get_array().get(array) != simdjson::SUCCESS)
        throw noList();
    for (auto element : array) {
        simdjson::ondemand::value value;
        simdjson::ondemand::object object;
        std::string_view seal;
        if (element.get(value) != simdjson::SUCCESS) throw noList();
        if (value.get_object().get(object) == simdjson::SUCCESS) {
            if (object.raw_json().get(seal) != simdjson::SUCCESS) throw noList();
        } else {
            // Not a seal; isCompleteSealText says so for its file.
            seal = value.raw_json_token();
        }
        seals_.push_back(seal);
    }
    // Nothing but white space may follow the list.
    const std::size_t last = std::string_view(text_.data(), length).find_last_not_of(" \t\r\n");
    if (last == std::string_view::npos || text_[last] != ']') throw noList();
}

bool isCompleteSealText(std::string_view sealText, const std::string& origin) {
    // One parser per thread: its buffers grow to the largest seal and stay.
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element seal;
    if (parser.parse(sealText.data(), sealText.size(), true).get(seal) != simdjson::SUCCESS)
        throw ProcessingException("The seal in " + origin + " is not valid JSON.");
    // The shape every derived seal has, judged here; anything else is left
    // to the one rule in SealFiles.
    std::string_view type;
    simdjson::dom::element complete;
    if (seal.is_object() && seal["type"].get(type) == simdjson::SUCCESS && type == "individual") {
        const auto found = seal["isComplete"].get(complete);
        if (found == simdjson::NO_SUCH_FIELD) return false;
        if (found == simdjson::SUCCESS && complete.is_bool()) return complete.get_bool().value_unsafe();
    }
    JsonNesting::require(sealText, "The seal in " + origin);
    return SealFiles::isComplete(nlohmann::json::parse(sealText), origin);
}
