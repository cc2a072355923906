/*
 * Runs the real console program against a service that answers wrongly on purpose and compares its
 * exit status, its whole error text and its peak memory with what is expected. Each case pairs a
 * behaviour, run on the service's connection, with the console option that provokes the request.
 * The size cap and the deadline reach the program through environment variables, and the same
 * constants build the expected messages, so the two cannot drift apart. A second test gives those
 * variables malformed values.
 */
#include <gtest/gtest.h>

#include "support/HostileService.h"
#include "support/TestSupport.h"

using testsupport::HostileService;
using testsupport::RunResult;
using testsupport::ScratchDir;

namespace {

// Lowered from the defaults so that the cases stay quick; memory is measured
// against the cap.
constexpr long kCapMiB = 32;
// Kept as text because it goes unchanged into both the environment and the expected message.
constexpr const char* kDeadlineSeconds = "2";

// 64 hex digits, the length of a SHA-256 hash; its value does not matter to the cases.
const std::string kHash = std::string(64, 'a');

struct HostileCase {
    std::string name;
    HostileService::Behaviour behaviour;
    std::vector<std::string> action;  // the console option and its value
    std::string error;                // the whole standard error
};

// Announces the exact size of the text, so that a case built on it fails for its content and not
// for a wrong length.
std::string body(const std::string& text) { return HostileService::headers(text.size()) + text; }

// A getseal answer with `count` empty documents, streamed: the test process
// must stay small, since a spawned child's peak memory as the system reports
// it includes its parent's peak.
void sendDocuments(HostileService::Connection& connection, std::size_t count) {
    // The head already holds the first document, so count must be at least 1. Each further one
    // adds the 3 bytes ",{}": 2,000,000 documents make 31 + 5,999,997 + 2 = 6,000,030 bytes, well
    // below the 32 MiB cap, so the answer is refused for its count and not its size.
    const std::string head = R"({"bulkSeals":[],"documents":[{})";
    const std::string tail = "]}";
    std::string more;
    for (std::size_t i = 0; i < 20000; ++i) more += ",{}";
    if (!connection.send(HostileService::headers(head.size() + 3 * (count - 1) + tail.size()) + head)) return;
    // For 2,000,000 documents 1,999,999 remain: 99 blocks of 20,000 go out first, then 19,999
    // single ones. Both loops together must send exactly the size announced above.
    std::size_t left = count - 1;
    for (; left >= 20000; left -= 20000)
        if (!connection.send(more)) return;
    for (; left > 0; --left)
        if (!connection.send(",{}")) return;
    connection.send(tail);
}

// The behaviours run after this function has returned, so those that need the chunk or the cap
// capture them by value; a reference would dangle.
std::vector<HostileCase> hostileCases() {
    const std::string getseal = "Error: The answer to the service operation \"getseal\"";
    const std::string cap = " is larger than the limit of " + std::to_string(kCapMiB) + " MiB.\n";
    const std::size_t capBytes = static_cast<std::size_t>(kCapMiB) << 20;
    // Spaces are valid before a JSON value, so the size is what stops these answers, not a syntax
    // error.
    const std::string chunk(64 * 1024, ' ');
    return {
        {"huge, its size announced",
         [=](HostileService::Connection& c) {
             // Announces 64 MiB, twice the cap, and then really sends data.
             if (c.send(HostileService::headers(2 * capBytes))) c.repeat(chunk);
         },
         {"--getSeals", "r"},
         getseal + cap},
        {"endless, its size never announced",
         [=](HostileService::Connection& c) {
             // Without an announced size the program can notice the excess only by counting what
             // arrives.
             if (c.send(HostileService::headers())) c.repeat(chunk);
         },
         {"--getSeals", "r"},
         getseal + cap},
        {"slow, a byte now and then",
         [](HostileService::Connection& c) {
             // At one byte per 100 ms the 1000 announced bytes would take about 100 seconds, so
             // the deadline of 2 seconds passes while data is still trickling in.
             if (c.send(HostileService::headers(1000))) c.repeat(" ", std::chrono::milliseconds(100));
         },
         {"--getSeals", "r"},
         "Error: APICaller.curl_easy_perform() failed: Timeout was reached. The answer to the service "
         "operation "
         "\"getseal\" was not complete within the deadline of " +
             std::string(kDeadlineSeconds) + " seconds.\n"},
        {"deep, 150,000 nested arrays",
         [](HostileService::Connection& c) {
             // Only 300,000 bytes and well-formed, so neither the cap nor the syntax is at fault,
             // just the depth.
             c.send(body(std::string(150000, '[') + std::string(150000, ']')));
         },
         {"--getSeals", "r"},
         getseal + " is nested more than 512 levels deep.\n"},
        {"mismatched, 2,000,000 documents for one id",
         [](HostileService::Connection& c) { sendDocuments(c, 2000000); },
         {"--getSeals", "r"},
         getseal + " does not hold one document for each of the 1 retrieval ids asked for.\n"},
        {"mismatched, a reversed member range",
         [](HostileService::Connection& c) {
             // The range ends before it starts, so a count taken as 5 - 7 + 1 would be negative;
             // it must not pass for the 1 hash sent.
             c.send(body(R"({"bulkSeal":{"retrievalId":"B","memberRetrievalIdFrom":"B.7",)"
                         R"("memberRetrievalIdTo":"B.5"}})"));
         },
         {"--registerHashes", kHash},
         "Error: The answer to the service operation \"register\" names the member range B.7 to B.5, which "
         "does "
         "not match the 1 hashes sent.\n"},
        {"mismatched, more results than hashes",
         [](HostileService::Connection& c) {
             // Two results for one hash: the surplus must be refused although both say verified.
             c.send(body(R"({"verificationResults":[{"verified":true},{"verified":true}]})"));
         },
         {"--verifyHashes", kHash, "--verifySeals", "[{}]"},
         "Error: Number of verification results does not equal number of hashes to compare.\n"},
    };
}

// Each case runs the console program against the misbehaving service: it
// must end with status 1 and one clear error, never crash, hang or grow
// past twice the answer cap.
TEST(HostileServiceTest, EveryCaseEndsWithAClearErrorInBoundedMemory) {
    ScratchDir config;  // no presets or settings of the user's
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        HostileService service(c.behaviour);
        std::vector<std::string> args = {"--server", service.url(), "--apiKey", "k", "--apiCredential", "c"};
        args.insert(args.end(), c.action.begin(), c.action.end());
        RunResult result =
            testsupport::runProgram(testsupport::binPath("quorvantis-cli"), args, "", config.path(),
                                    {"XDG_CONFIG_HOME=" + config.path().string(),
                                     "QUORVANTIS_SERVICE_DEADLINE=" + std::string(kDeadlineSeconds),
                                     "QUORVANTIS_SERVICE_MAX_ANSWER_MIB=" + std::to_string(kCapMiB)});
        EXPECT_EQ(result.exitStatus, 1);
        // Compares the whole error output, so a second message or a stray warning fails the case
        // too.
        EXPECT_EQ(result.err, c.error);
        // With a cap of 32 MiB this allows 65,536 KiB, which covers the program itself besides the
        // answer it holds.
        EXPECT_LE(result.peakRssKiB, 2 * kCapMiB * 1024);
    }
}

TEST(HostileServiceTest, MalformedLimitSettingsAreRefusedByName) {
    ScratchDir config;
    // The values cover one just below the range, one with a trailing unit, and one too large for a
    // 64-bit integer, which must be refused and not wrap round or be clamped.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"QUORVANTIS_SERVICE_DEADLINE=0",
         "QUORVANTIS_SERVICE_DEADLINE must be a whole number of seconds from 1 "
         "to 86400, not '0'."},
        {"QUORVANTIS_SERVICE_DEADLINE=10s",
         "QUORVANTIS_SERVICE_DEADLINE must be a whole number of seconds from 1 "
         "to 86400, not '10s'."},
        {"QUORVANTIS_SERVICE_MAX_ANSWER_MIB=99999999999999999999999",
         "QUORVANTIS_SERVICE_MAX_ANSWER_MIB must be a whole number of MiB from 1 to 4096, not "
         "'99999999999999999999999'."},
    };
    for (const auto& [setting, message] : cases) {
        SCOPED_TRACE(setting);
        RunResult result = testsupport::runProgram(
            testsupport::binPath("quorvantis-cli"),
            {"--server", "http://127.0.0.1:1", "--apiKey", "k", "--apiCredential", "c", "--getSeals", "r"},
            "", config.path(), {"XDG_CONFIG_HOME=" + config.path().string(), setting});
        EXPECT_EQ(result.exitStatus, 1);
        // Each message starts with the variable's name. The exact match also rules out a
        // connection error from the address above, so the setting has to be refused before that
        // could be reported.
        EXPECT_EQ(result.err, "Error: The environment variable " + message + "\n");
    }
}

}  // namespace
