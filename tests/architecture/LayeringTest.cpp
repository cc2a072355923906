// The layer table of ARCHITECTURE.md is the rule: a module under src/
// includes headers of its own folder and of the folders in the rows above
// its own, never of a row below.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/Util.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = QV_SOURCE_DIR;

// The folders of the table's rows "| `src/<folder>` | ...", in order.
std::vector<std::string> layerTable(const std::string& architecture) {
    static const std::regex row(R"(^\| `src/([A-Za-z0-9_]+)` \|)");
    std::vector<std::string> layers;
    std::istringstream lines(architecture);
    std::smatch match;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, match, row)) layers.push_back(match[1].str());
    return layers;
}

struct Include {
    std::string file;  // relative to src/
    std::string module;
};

// Every `#include "<module>/..."` of the module's sources.
std::vector<Include> includesOf(const std::string& module) {
    static const std::regex include(R"(^\s*#\s*include\s*"([A-Za-z0-9_]+)/)");
    std::vector<Include> found;
    for (const auto& entry : fs::recursive_directory_iterator(kSource / "src" / module)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        std::ifstream in(entry.path());
        std::smatch match;
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, match, include))
                found.push_back({fs::relative(entry.path(), kSource / "src").string(), match[1].str()});
    }
    return found;
}

TEST(LayeringTest, EveryIncludeReachesOnlyTheModuleItselfOrARowAbove) {
    const std::vector<std::string> layers = layerTable(Util::readFileAsText(kSource / "ARCHITECTURE.md"));
    ASSERT_GE(layers.size(), 2u) << "no layer table found in ARCHITECTURE.md";
    auto rank = [&](const std::string& module) {
        return std::find(layers.begin(), layers.end(), module) - layers.begin();
    };
    for (const auto& entry : fs::directory_iterator(kSource / "src")) {
        if (!entry.is_directory()) continue;
        const std::string module = entry.path().filename().string();
        const auto own = rank(module);
        EXPECT_LT(static_cast<size_t>(own), layers.size())
            << "src/" << module << " has no row in ARCHITECTURE.md";
        for (const Include& include : includesOf(module)) {
            const auto reached = rank(include.module);
            // Includes of folders that are no module (generated headers) are not ruled.
            if (static_cast<size_t>(reached) == layers.size()) continue;
            EXPECT_LE(reached, own) << include.file << " includes " << include.module
                                    << ", which lies in a row below " << module;
        }
    }
}

}  // namespace
