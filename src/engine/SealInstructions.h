#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "engine/ExplorerLinks.h"

/// Turns the proofs of seals into the steps a person takes to repeat their
/// verification by hand, and collects the anchoring transactions and times.
class SealInstructions {
public:
    using UrlEncoder = std::function<std::string(const std::string&)>;

    SealInstructions(const ExplorerLinks& explorers, UrlEncoder urlEncode);

    /// Adds the instructions, explorer links and anchoring times of `seal`.
    /// `sealFile` names the seal in errors. A missing member or one of the
    /// wrong JSON type throws ProcessingException naming the file and the
    /// member; nothing of that seal is added then.
    void add(const nlohmann::json& seal, const std::filesystem::path& sealFile);

    const std::string& instructions() const { return instructions_; }
    const std::set<std::string>& explorerLinks() const { return explorerLinks_; }
    const std::list<uint64_t>& anchorTimes() const { return anchorTimes_; }

private:
    const ExplorerLinks& explorers_;
    UrlEncoder urlEncode_;
    std::string instructions_;
    std::set<std::string> explorerLinks_;
    std::list<uint64_t> anchorTimes_;
};
