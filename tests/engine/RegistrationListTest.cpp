/*
 * Checks that RegistrationList gives back the paths and hashes it was given, by index and in the
 * order added, and joins a range of hashes into the text for a request. Hashes of the wrong length
 * must be refused.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/Util.h"
#include "engine/RegistrationList.h"

namespace {

std::vector<uint8_t> hashOf(uint8_t fill) { return std::vector<uint8_t>(RegistrationList::kHashSize, fill); }

// Paths come back as given, whether their directory is shared with the file
// before, returned to after another directory, or absent.
TEST(RegistrationListTest, KeepsEveryPathAndHashInOrder) {
    // "/v/sub/c.txt" appears twice and gets a different hash each time, so duplicates must stay
    // separate entries.
    const std::vector<std::string> paths = {
        "/v/a.txt", "/v/b.txt", "/v/sub/c.txt", "/v/d.txt", "relative", "/v/sub/c.txt", "/", "/v/ü ß.txt",
    };
    RegistrationList list;
    for (size_t i = 0; i < paths.size(); ++i) list.add(paths[i], hashOf(static_cast<uint8_t>(i)));
    ASSERT_EQ(list.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(list.path(i), paths[i]);
        EXPECT_EQ(list.hash(i), hashOf(static_cast<uint8_t>(i)));
    }
    list.clear();
    EXPECT_TRUE(list.empty());
}

TEST(RegistrationListTest, HexHashesOfARangeAreCommaSeparated) {
    RegistrationList list;
    std::vector<uint8_t> first = hashOf(0);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i * 8);  // every digit
    list.add("/a", first);
    list.add("/b", hashOf(0xab));
    list.add("/c", hashOf(0x01));
    EXPECT_EQ(list.hexHashes(0, 3),
              Util::toHex(first) + "," + Util::toHex(hashOf(0xab)) + "," + Util::toHex(hashOf(0x01)));
    // The range excludes its end: (1, 2) covers only the entry at index 1, and (2, 2) is empty and
    // gives no stray comma.
    EXPECT_EQ(list.hexHashes(1, 2), Util::toHex(hashOf(0xab)));
    EXPECT_EQ(list.hexHashes(2, 2), "");
}

TEST(RegistrationListTest, RefusesHashesOfAnotherSize) {
    RegistrationList list;
    EXPECT_THROW(list.add("/a", std::vector<uint8_t>(31)), std::invalid_argument);
    EXPECT_THROW(list.add("/a", std::vector<uint8_t>()), std::invalid_argument);
    // A refused hash must not leave its path behind, or paths and hashes would no longer match by
    // index.
    EXPECT_TRUE(list.empty());
}

}  // namespace
