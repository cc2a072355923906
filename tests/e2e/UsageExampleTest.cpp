// The usage text's example calls are meant to be pasted into a shell; the
// verification example is run here exactly as printed, pointed at the local
// service through the examples configuration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "E2EFixture.h"

namespace {

using E2EUsageExampleTest = E2EFixture;

TEST_F(E2EUsageExampleTest, VerificationExampleGetsAnAnswerFromTheService) {
    const nlohmann::json examples = {{"name", "Local"},
                                     {"serverURL", server.url()},
                                     {"apiKey", credentials.apiKey},
                                     {"apiCredential", credentials.apiCredential}};
    testsupport::writeFile(work / "config/quorvantis/presets.json",
                           nlohmann::json{{"presets", {examples}}, {"examples", examples}}.dump());
    const auto usage =
        testsupport::runProgram(testsupport::binPath("quorvantis-cli"), {"--server", server.url(), "--help"},
                                "", {}, {"XDG_CONFIG_HOME=" + (work / "config").string()});
    ASSERT_EQ(usage.exitStatus, 0) << usage.err;
    const size_t start = usage.out.find("  curl ");
    ASSERT_NE(start, std::string::npos) << usage.out;
    const std::string line = usage.out.substr(start, usage.out.find('\n', start) - start);

    const auto answer = testsupport::runProgram("/bin/sh", {"-c", line + " --silent --show-error"});
    ASSERT_EQ(answer.exitStatus, 0) << line << "\n" << answer.err;
    // The sample seal is well formed but names a ledger record this service never wrote.
    EXPECT_EQ(answer.out, R"({"verificationResults":[{"verified":false}]})");
}

}  // namespace
