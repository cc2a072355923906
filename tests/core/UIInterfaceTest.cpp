/*
 * Checks that the anonymous client id is "01" followed by the SHA-256 hex digest of host name,
 * slash and USER, and that a fresh FileScanInfo holds no counts. The fixture holds USER, and each
 * of its tests sets or unsets it before the SilentUI computes an id.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/UIInterface.h"
#include "support/EnvironmentVariable.h"
#include "support/SilentUI.h"
#include "support/TestSupport.h"

namespace {

using testsupport::EnvironmentVariable;
using testsupport::SilentUI;

std::string hostName() {
    // Zero-filled and passed one byte short, so the text stays terminated even when gethostname
    // cuts the name.
    char host[200] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

// Sets or unsets USER for one test.
class UIInterfaceTest : public ::testing::Test {
protected:
    EnvironmentVariable user{"USER"};
};

TEST_F(UIInterfaceTest, ClientIdIsADigestOfHostAndUser) {
    user.set("alice");
    SilentUI ui;
    EXPECT_EQ(ui.getAnonymousClientId(), "01" + testsupport::sha256HexOf(hostName() + "/alice"));
}

TEST_F(UIInterfaceTest, MissingUserCountsAsUnknown) {
    user.set(std::nullopt);
    SilentUI ui;
    EXPECT_EQ(ui.getAnonymousClientId(), "01" + testsupport::sha256HexOf(hostName() + "/unknown"));
}

TEST_F(UIInterfaceTest, ClientIdIsComputedOncePerObject) {
    user.set("alice");
    SilentUI ui;
    std::optional<std::string> first = ui.getAnonymousClientId();
    ASSERT_TRUE(first);
    // Two characters for "01" and 64 hex digits for the digest.
    EXPECT_EQ(first->size(), 66u);
    user.set("bob");
    EXPECT_EQ(ui.getAnonymousClientId(), first);
    // A second object reads the changed USER, while the first keeps its id.
    SilentUI other;
    EXPECT_NE(other.getAnonymousClientId(), first);
}

TEST(FileScanInfoTest, FreshRecordHasNoCounts) {
    FileScanInfo info;
    EXPECT_EQ(info.filesScanned, 0u);
    EXPECT_FALSE(info.completedSeals);
    EXPECT_FALSE(info.requestedSeals);
    EXPECT_FALSE(info.pendingSeals);
}

}  // namespace
