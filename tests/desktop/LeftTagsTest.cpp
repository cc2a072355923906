// The table of tags a tag writer left on files, against a plain map.
#include <QtTest>
#include <map>
#include <random>
#include <string>

#include "desktop/LeftTags.h"

using Status = UIInterface::ValidityStatus;

class LeftTagsTest : public QObject {
    Q_OBJECT

private slots:
    void pathsOfOneHashStayApart() {
        LeftTags left;
        left.set(7, "/t/a", Status::Pending);
        left.set(7, "/t/b", Status::Invalid);
        QCOMPARE(left.find(7, "/t/a"), std::optional(Status::Pending));
        QCOMPARE(left.find(7, "/t/b"), std::optional(Status::Invalid));
        QCOMPARE(left.find(7, "/t/c"), std::nullopt);
        QCOMPARE(left.find(8, "/t/a"), std::nullopt);  // the hash is the caller's, and part of the key

        left.set(7, "/t/a", Status::Valid);  // changed, not added
        QCOMPARE(left.size(), size_t{2});
        QCOMPARE(left.find(7, "/t/a"), std::optional(Status::Valid));

        left.forget(7, "/t/a");
        QCOMPARE(left.find(7, "/t/a"), std::nullopt);
        QCOMPARE(left.find(7, "/t/b"), std::optional(Status::Invalid));  // found past the removed one
        left.forget(7, "/t/c");                                          // never there: nothing happens
        QCOMPARE(left.size(), size_t{1});
    }

    // Random adds, changes and removals with few hashes that share their low
    // bits, as one lane's do: long runs of slots, wrapping at the table's end
    // and growing, where a removal must leave every other entry findable.
    void agreesWithAMapThroughManyChanges() {
        std::mt19937_64 random(20261216);
        for (const size_t distinctHashes : {size_t{3}, size_t{600}, size_t{50000}}) {
            LeftTags left;
            std::map<std::string, std::pair<size_t, Status>> expected;
            for (int step = 0; step < 60000; ++step) {
                const std::string file = "/tree/" + std::to_string(random() % 3000);
                const size_t hash =
                    (std::hash<std::string>{}(file) % distinctHashes) * 2;  // even: lane 0 of 2
                const auto status = static_cast<Status>(random() % 3);
                if (random() % 4 == 0) {
                    left.forget(hash, file);
                    expected.erase(file);
                } else {
                    left.set(hash, std::string(file), status);
                    expected[file] = {hash, status};
                }
                if (step % 1000 != 0) continue;
                QCOMPARE(left.size(), expected.size());
                for (const auto& [known, entry] : expected)
                    QCOMPARE(left.find(entry.first, known), std::optional(entry.second));
            }
            for (int i = 0; i < 3000; ++i) {
                const std::string file = "/tree/" + std::to_string(i);
                const size_t hash = (std::hash<std::string>{}(file) % distinctHashes) * 2;
                const auto found = expected.find(file);
                QCOMPARE(left.find(hash, file),
                         found == expected.end() ? std::nullopt : std::optional(found->second.second));
            }
        }
    }
};

QTEST_GUILESS_MAIN(LeftTagsTest)
#include "LeftTagsTest.moc"
