// Seals whose files are gone, found by a listing of the tree.
#include <QtTest>

#include "desktop/OrphanSeals.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

class OrphanSealsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onlySealsWithoutTheirFileCount() {
        testsupport::ScratchDir scratch;
        const fs::path root = scratch.path();
        testsupport::writeFile(root / "kept.txt", "x");
        testsupport::writeFile(root / "kept.txt.seal", "{}");
        testsupport::writeFile(root / "gone.txt.seal", "{}");
        testsupport::writeFile(root / "sub" / "deep" / "gone.pdf.seal", "{}");
        // An outdated seal kept on purpose, beside a file that is gone.
        testsupport::writeFile(root / "old.txt.previous.1.seal", "{}");
        // A folder of that name is no file of the seal.
        fs::create_directories(root / "folder.seal");
        // Names that are never sealed have no seals to miss.
        testsupport::writeFile(root / "sealarchive.zip.seal", "{}");
        QCOMPARE(findOrphanSeals(root),
                 (std::vector<fs::path>{root / "gone.txt.seal", root / "sub" / "deep" / "gone.pdf.seal"}));
    }
};

QTEST_GUILESS_MAIN(OrphanSealsTest)
#include "OrphanSealsTest.moc"
