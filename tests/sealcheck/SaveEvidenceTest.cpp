// Saving evidence beside files that a scan is working on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "engine/DirectoryLock.h"
#include "sealcheck/SaveEvidence.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

// A scan sweeps the temporaries of the companions it finds, so evidence
// written during a scan of its tree could lose its temporary before the
// rename. Saving waits for the scan instead, whether it names the tree or a file in it.
TEST(SaveEvidence, WaitsWhileAScanHoldsTheTree) {
    testsupport::ScratchDir work;
    const fs::path tree = work / "tree";
    testsupport::writeFile(tree / "inner" / "a.txt", "a");
    testsupport::writeFile(tree / "inner" / "a.txt.seal", "not a seal");
    for (const fs::path& named : {tree, tree / "inner" / "a.txt"}) {
        SCOPED_TRACE(named.string());
        const std::atomic<bool> neverStop{false};
        std::optional<DirectoryLock> scan;
        scan.emplace(
            tree, [](const fs::path&) {}, neverStop);
        ASSERT_TRUE(scan->acquired());

        std::ostringstream out;
        std::atomic<bool> done{false};
        std::thread saving([&] {
            sealcheck::EvidenceCollector collector(nullptr, {});
            sealcheck::saveEvidence({named.string()}, collector, out, false);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(done) << "saved while the scan ran: " << out.str();
        scan.reset();
        saving.join();
        EXPECT_NE(out.str().find("a.txt"), std::string::npos) << out.str();
    }
}
