#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/UIInterface.h"
#include "support/SilentUI.h"
#include "support/TestSupport.h"

namespace {

using testsupport::SilentUI;

std::string hostName() {
    char host[200] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

// Sets or unsets USER for one test.
class UIInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* user = std::getenv("USER")) saved_ = user;
    }
    void TearDown() override {
        if (saved_)
            setenv("USER", saved_->c_str(), 1);
        else
            unsetenv("USER");
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(UIInterfaceTest, ClientIdIsADigestOfHostAndUser) {
    setenv("USER", "alice", 1);
    SilentUI ui;
    EXPECT_EQ(ui.getAnonymousClientId(), "01" + testsupport::sha256HexOf(hostName() + "/alice"));
}

TEST_F(UIInterfaceTest, MissingUserCountsAsUnknown) {
    unsetenv("USER");
    SilentUI ui;
    EXPECT_EQ(ui.getAnonymousClientId(), "01" + testsupport::sha256HexOf(hostName() + "/unknown"));
}

TEST_F(UIInterfaceTest, ClientIdIsComputedOncePerObject) {
    setenv("USER", "alice", 1);
    SilentUI ui;
    std::optional<std::string> first = ui.getAnonymousClientId();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 66u);
    setenv("USER", "bob", 1);
    EXPECT_EQ(ui.getAnonymousClientId(), first);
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
