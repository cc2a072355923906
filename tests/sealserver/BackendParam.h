#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ServerTestSupport.h"

namespace sealtest {

/// The values and names of a suite run on every store:
/// INSTANTIATE_TEST_SUITE_P(Stores, Suite, kEveryBackend, backendParamName).
inline const auto kEveryBackend = ::testing::Values(Backend::Sqlite, Backend::Postgresql);

inline std::string backendParamName(const ::testing::TestParamInfo<Backend>& param) {
    return backendName(param.param);
}

/// In SetUp(): skips the test with the reason when its store cannot run here.
#define QV_SKIP_UNLESS_AVAILABLE(backend)                                                      \
    do {                                                                                       \
        if (const auto qvReason = ::sealtest::unavailable(backend)) GTEST_SKIP() << *qvReason; \
    } while (false)

}  // namespace sealtest
