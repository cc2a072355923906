#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "sealformat/TimeStampToken.h"
#include "support/TestSupport.h"
#include "support/TestTimeStampAuthority.h"

using testsupport::TestTimeStampAuthority;

namespace {

constexpr int64_t kDay = 86400;

const sealformat::Digest kValue = *sealformat::digestFromHex(std::string(64, 'a'));

struct TimeCase {
    const char* name;
    int64_t notBefore;  // relative to now, in seconds
    int64_t notAfter;
    int64_t genTime;
    bool valid;
    bool expiredSince;   // the note that the certificate has expired since
    const char* reason;  // part of the reason when not valid
};

}  // namespace

// A token is judged at its genTime, not now: an authority's certificate that
// expired after it leaves the token valid (with the date it expired), one
// that was not yet or no longer valid at genTime fails with that reason.
TEST(TimeStampToken, TheChainIsJudgedAtTheTimeOfTheStamp) {
    const std::vector<TimeCase> cases = {
        {"valid then and now", -kDay, 365 * kDay, 0, true, false, ""},
        {"expired since the stamp", -30 * kDay, -10 * kDay, -20 * kDay, true, true, ""},
        {"not yet valid at the stamp", -10 * kDay, 365 * kDay, -20 * kDay, false, false,
         "was not valid at the token's time"},
        {"already expired at the stamp", -30 * kDay, -20 * kDay, -10 * kDay, false, false,
         "was not valid at the token's time"},
    };
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        TestTimeStampAuthority tsa(dir.path(),
                                   {TestTimeStampAuthority::Key::Ec, TestTimeStampAuthority::Answer::Good,
                                    now + c.notBefore, now + c.notAfter, now + c.genTime});
        const auto token = tsa.stamp(kValue);
        const auto verdict = sealformat::verifyTimeStampToken(token, kValue, tsa.caFile().string(),
                                                              static_cast<uint64_t>(now) * 1000);
        EXPECT_EQ(verdict.valid, c.valid) << verdict.reason;
        EXPECT_EQ(verdict.info.genTimeMillis, static_cast<uint64_t>(now + c.genTime) * 1000);
        EXPECT_EQ(verdict.signerExpiredAt.has_value(), c.expiredSince);
        if (c.expiredSince) {
            EXPECT_EQ(*verdict.signerExpiredAt, static_cast<uint64_t>(now + c.notAfter) * 1000);
        }
        if (!c.valid) {
            EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
        }
    }
}

// Offline checks that do not depend on time: the value, the CA, the bytes.
TEST(TimeStampToken, AWrongValueAnotherAuthorityOrNoTokenFails) {
    testsupport::ScratchDir dir;
    testsupport::ScratchDir otherDir;
    TestTimeStampAuthority tsa(dir.path(), {});
    const TestTimeStampAuthority other(otherDir.path(), {TestTimeStampAuthority::Key::Ec});
    const auto token = tsa.stamp(kValue);
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr)) * 1000;
    EXPECT_TRUE(sealformat::verifyTimeStampToken(token, kValue, tsa.caFile().string(), now).valid);

    auto otherValue = kValue;
    otherValue[31] ^= 1;
    auto verdict = sealformat::verifyTimeStampToken(token, otherValue, tsa.caFile().string(), now);
    EXPECT_FALSE(verdict.valid);
    EXPECT_NE(verdict.reason.find("The token's imprint"), std::string::npos) << verdict.reason;

    verdict = sealformat::verifyTimeStampToken(token, kValue, other.caFile().string(), now);
    EXPECT_FALSE(verdict.valid);
    EXPECT_NE(verdict.reason.find("does not lead to a trusted authority"), std::string::npos)
        << verdict.reason;

    auto damaged = token;
    damaged.back() ^= 0x01;  // the end of the signature
    verdict = sealformat::verifyTimeStampToken(damaged, kValue, tsa.caFile().string(), now);
    EXPECT_FALSE(verdict.valid);
    EXPECT_NE(verdict.reason.find("signature does not verify"), std::string::npos) << verdict.reason;

    verdict = sealformat::verifyTimeStampToken({1, 2, 3}, kValue, tsa.caFile().string(), now);
    EXPECT_FALSE(verdict.valid);
    EXPECT_NE(verdict.reason.find("no RFC 3161 time-stamp token"), std::string::npos) << verdict.reason;

    EXPECT_THROW(sealformat::verifyTimeStampToken(token, kValue, (dir / "missing.pem").string(), now),
                 sealformat::TimeStampError);
}
