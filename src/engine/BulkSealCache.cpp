/*
 * Judges each fetched bulk seal once and keeps the verdict by id, with the text of complete seals
 * in temporary files that the destructor removes.
 */
#include "engine/BulkSealCache.h"

#include <filesystem>
#include <system_error>

#include "core/ProcessingException.h"
#include "core/Util.h"
#include "engine/SealFiles.h"

BulkSealCache::~BulkSealCache() {
    for (const auto& [id, entry] : entries_) {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        if (!entry.sealFile.empty()) std::filesystem::remove(entry.sealFile, ignored);
    }
}

const BulkSealCache::Entry* BulkSealCache::find(const std::string& id) const {
    auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : &found->second;
}

const BulkSealCache::Entry& BulkSealCache::add(const std::string& id, const nlohmann::json& seal) {
    if (const Entry* known = find(id)) return *known;
    Entry entry;
    try {
        entry.kind = SealFiles::isComplete(seal, "the bulk seal " + id) ? Entry::Kind::Complete
                                                                        : Entry::Kind::Incomplete;
    } catch (const ProcessingException& error) {
        // A malformed seal is remembered too, so later lookups get the same problem text.
        entry.kind = Entry::Kind::Malformed;
        entry.problem = error.what();
    }
    if (entry.kind == Entry::Kind::Complete) {
        entry.sealFile = Util::writeTmpfileText("sl", SealFiles::toText(seal));
    }
    // Map nodes do not move, so the returned reference survives later additions.
    return entries_.emplace(id, std::move(entry)).first->second;
}
