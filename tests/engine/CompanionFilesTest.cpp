#include <gtest/gtest.h>

#include <optional>

#include "core/AtomicFile.h"
#include "engine/CompanionFiles.h"
#include "engine/FilesystemScanner.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

TEST(CompanionFilesTest, NamesAreBuiltBesideTheFile) {
    EXPECT_EQ(CompanionFiles::stateFileOf("/data/a.txt"), fs::path("/data/.a.txt.sealstate"));
    EXPECT_EQ(CompanionFiles::stateFileOf("a.txt"), fs::path(".a.txt.sealstate"));
    EXPECT_EQ(CompanionFiles::sealFileOf("/data/a.txt"), fs::path("/data/a.txt.seal"));
    EXPECT_EQ(CompanionFiles::signatureFileOf("/data/a.txt"), fs::path("/data/a.txt.ssig"));
    EXPECT_EQ(CompanionFiles::previousSealOf("/data/a.txt", 12), fs::path("/data/a.txt.previous.12.seal"));
}

// The atomic writer names its temporaries itself; a crash must leave names
// that the leftover check knows and that the walk never offers for sealing.
TEST(CompanionFilesTest, TheAtomicWritersTemporariesAreNeverSealedAndAreRecognisedAsLeftovers) {
    ScratchDir dir;
    const fs::path file = dir / "report.pdf";
    const struct {
        fs::path target;
        std::optional<std::string> ending;
    } cases[] = {
        {CompanionFiles::sealFileOf(file), std::nullopt},
        {CompanionFiles::stateFileOf(file), std::nullopt},
        {CompanionFiles::signatureFileOf(file), std::nullopt},
        {dir / CompanionFiles::kSealArchiveName, CompanionFiles::kSealArchiveTemporaryEnding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.filename().string());
        auto name = [&] {
            return c.ending ? atomicTemporaryNameFor(c.target, *c.ending) : atomicTemporaryNameFor(c.target);
        };
        const fs::path temporary = name();
        EXPECT_EQ(temporary.parent_path(), dir.path());
        EXPECT_NE(temporary, name());
        EXPECT_FALSE(FilesystemScanner::toBeHandled(temporary));
        EXPECT_TRUE(CompanionFiles::isLeftoverTemporary(temporary));
        EXPECT_FALSE(CompanionFiles::isLeftoverTemporary(c.target));
    }
    // Other files' temporaries are not the engine's to remove.
    EXPECT_FALSE(CompanionFiles::isLeftoverTemporary(atomicTemporaryNameFor(dir / "key.der")));
}

TEST(CompanionFilesTest, RealCompanionsThatLookLikeLeftoversAreKept) {
    ScratchDir dir;
    // A hidden file whose name ends like a temporary: its seal is genuine.
    const std::string owner = ".x.seal.~0123456789ab.tmp";
    writeFile(dir / owner, "data");
    EXPECT_FALSE(CompanionFiles::isLeftoverTemporary(dir / (owner + ".seal")));
    EXPECT_TRUE(CompanionFiles::isLeftoverTemporary(dir / ".y.seal.~0123456789ab.tmp.seal"));
    EXPECT_FALSE(CompanionFiles::isLeftoverTemporary(dir / ".y.seal.~0123456789AB.tmp.seal"));
    EXPECT_FALSE(CompanionFiles::isLeftoverTemporary(dir / ".y.txt.~0123456789ab.tmp.seal"));
    EXPECT_FALSE(CompanionFiles::isLeftoverTemporary(dir / ".tmp.seal"));
    // Today's names carry no owner's name; ".~<digits>.tmp" itself could own one.
    writeFile(dir / ".~0123456789ab.tmp", "data");
    EXPECT_FALSE(CompanionFiles::isLeftoverTemporary(dir / ".~0123456789ab.tmp.seal"));
    EXPECT_TRUE(CompanionFiles::isLeftoverTemporary(dir / ".~abcdef012345.tmp.seal"));
}

TEST(CompanionFilesTest, ModificationTimeOfAMissingFileIsEmpty) {
    ScratchDir dir;
    EXPECT_FALSE(CompanionFiles::modificationTime(dir / "missing"));
    EXPECT_FALSE(CompanionFiles::modificationTime(dir / "missing" / "below"));
    writeFile(dir / "there", "");
    EXPECT_TRUE(CompanionFiles::modificationTime(dir / "there"));
    fs::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_FALSE(CompanionFiles::modificationTime(dir / "dangling"));
    EXPECT_TRUE(CompanionFiles::entryExists(dir / "dangling"));
}

TEST(CompanionFilesTest, ACompanionNamesTheFilesItMayBelongTo) {
    using Owners = std::vector<std::string_view>;
    const std::vector<std::pair<std::string, Owners>> cases = {
        {"a.txt.seal", {"a.txt"}},
        {".a.txt.sealstate", {"a.txt"}},
        {"a.txt.ssig", {"a.txt"}},
        {"a.txt.sealevidence", {"a.txt"}},
        // A previous seal of a.txt, or the seal of a file named so.
        {"a.txt.previous.12.seal", {"a.txt.previous.12", "a.txt"}},
        {"a.txt.previous..seal", {"a.txt.previous."}},
        {"a.txt.previous.1x.seal", {"a.txt.previous.1x"}},
        // No file to be sealed has these names.
        {".sealstate", {}},
        {"..sealstate", {}},
        {".seal", {}},
        {"sealarchive.zip.seal", {}},
        {"x.seal.seal", {}},
        {"a.txt.sealstate", {}},  // without the leading dot a file to be sealed, no companion
        {".a.txt.seal.~0123456789ab.tmp.seal", {}},
        {"a.txt", {}},
    };
    for (const auto& [name, owners] : cases)
        EXPECT_EQ(CompanionFiles::ownersOfCompanion(name), owners) << name;
}

}  // namespace
