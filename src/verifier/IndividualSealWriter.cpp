#include "verifier/IndividualSealWriter.h"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "core/AtomicFile.h"
#include "core/JsonNesting.h"
#include "core/Util.h"
#include "sealformat/SealDeriver.h"
#include "verifier/BackgroundWriter.h"
#include "verifier/VerifierCommand.h"

namespace verifier {

namespace {

using sealformat::Digest;

constexpr size_t kChunkSize = 1u << 20;

std::vector<Digest> parseHashes(std::string text) {
    Util::trim(text);  // tolerate a final newline from hand-made files
    std::vector<Digest> hashes;
    if (text.empty()) return hashes;
    hashes.reserve(text.size() / 65 + 1);
    std::string_view rest(text);
    for (size_t number = 1;; ++number) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        std::optional<Digest> digest = sealformat::digestFromHex(item);
        if (!digest)
            throw VerifierError("Hash " + std::to_string(number) + " is not 64 hex digits: \"" +
                                std::string(item.substr(0, 70)) + "\".");
        hashes.push_back(*digest);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return hashes;
}

sealformat::ParsedBulkSeal parseBulkSealText(const std::string& text) {
    JsonNesting::require(text, "The bulk seal");
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) throw VerifierError("The bulk seal is not valid JSON.");
    sealformat::ParsedBulkSeal bulk = sealformat::parseBulkSeal(json);
    if (!bulk.anchorSeal) throw VerifierError("The bulk seal is not complete: it has no anchor seal yet.");
    if (!bulk.anchorSeal->at("isComplete").get<bool>())
        throw VerifierError("The bulk seal is not complete: its anchor seal is not complete.");
    return bulk;
}

// A scan derives the seals of a large bulk seal in chunks, one run each, all
// with the same bulk seal: preparing it (parsing, the Merkle tree, the index
// of its members) once instead of in every run keeps a retrieval linear in
// the files retrieved; for 100,000 members in chunks of 2,000 that is 50
// preparations of the whole bulk seal saved. The last bulk seal prepared is
// kept, known by its text; every run compares the text it was given.
std::shared_ptr<const sealformat::SealDeriver> preparedDeriver(const std::string& bulkSealText) {
    static std::mutex mutex;
    static std::string lastText;
    static std::shared_ptr<const sealformat::SealDeriver> last;
    std::lock_guard<std::mutex> lock(mutex);
    if (last && lastText == bulkSealText) return last;
    last.reset();
    lastText.clear();
    auto deriver = std::make_shared<const sealformat::SealDeriver>(parseBulkSealText(bulkSealText));
    lastText = bulkSealText;
    last = deriver;
    return deriver;
}

}  // namespace

void writeIndividualSeals(const std::string& hashesText, const std::string& bulkSealText,
                          const std::filesystem::path& resultFile) {
    const std::vector<Digest> hashes = parseHashes(hashesText);
    const std::shared_ptr<const sealformat::SealDeriver> prepared = preparedDeriver(bulkSealText);
    const sealformat::SealDeriver& deriver = *prepared;

    std::vector<size_t> indexes;
    indexes.reserve(hashes.size());
    for (const Digest& hash : hashes) {
        std::optional<size_t> index = deriver.indexOf(hash);
        if (!index)
            throw VerifierError("Hash " + sealformat::toHex(hash) + " is not a member of the bulk seal.");
        indexes.push_back(*index);
    }

    // Private like a file from mkstemp: the seals name the caller's files.
    AtomicFile file(resultFile, Durability::Unsynced, FileAccess::OwnerOnly);
    BackgroundWriter writer(file);
    std::string chunk = "[";
    for (size_t i = 0; i < indexes.size(); ++i) {
        if (i > 0) chunk += ',';
        deriver.appendDerivedText(indexes[i], chunk);
        // Hand over in pieces: the whole answer can run to hundreds of megabytes.
        if (chunk.size() >= kChunkSize) writer.write(chunk);
    }
    chunk += ']';
    writer.write(chunk);
    writer.finish();
    file.commit();
}

}  // namespace verifier
