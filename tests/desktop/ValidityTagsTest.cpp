// The seal status as the file's tag: read back with getxattr, as file
// managers read it.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "BridgeFixture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using Status = UIInterface::ValidityStatus;
using testsupport::messageOf;

namespace {

/// Tags on a file system that refuses them with `error`.
class FailingTags : public FileTags {
public:
    explicit FailingTags(int error) : error_(error) {}
    // Nothing could be read, which differs from the empty list of a file without tags.
    std::optional<std::vector<std::string>> read(const char*) override { return std::nullopt; }
    int write(const char*, const std::vector<std::string>&) override { return error_; }
    // Fails just as write() does, so the outcome is the same whichever of the two the caller uses
    // to set a tag.
    int add(const char*, const std::vector<std::string>&) override { return error_; }

private:
    int error_;
};

// Reads the attribute without the code under test. A file without the attribute gives "(none)",
// and any other failure "(error)", so that a missing file can't pass for an untagged one. A value
// of more than 256 bytes also ends as "(error)".
std::string tagsOf(const fs::path& file) {
    char value[256];
    ssize_t size = ::getxattr(file.c_str(), "user.xdg.tags", value, sizeof value);
    if (size < 0) return errno == ENODATA ? "(none)" : "(error)";
    // The kernel adds no terminating zero, so the length has to come from the call.
    return std::string(value, static_cast<size_t>(size));
}

}  // namespace

// Each test makes its own directory and Bridge, so none depends on another. The temporary
// directory must lie on a file system that takes user attributes, or the setxattr checks fail.
class ValidityTagsTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the tags before, the status set, the tags after and the number of writes this
    // may take. The status travels as an int, a type Qt's test tables know without registration.
    void tagsAreWrittenOnlyWhenTheyDiffer_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("writes");
        QTest::newRow("unknown removes green") << "Green" << int(Status::Unknown) << "(none)" << 1;
        QTest::newRow("valid on green") << "Green" << int(Status::Valid) << "Green" << 0;
        // The status replaces the whole list, so the unrelated "Work" goes as well.
        QTest::newRow("invalid on green and another") << "Green,Work" << int(Status::Invalid) << "Red" << 1;
        QTest::newRow("pending on none") << "(none)" << int(Status::Pending) << "Yellow" << 1;
        QTest::newRow("unknown on none") << "(none)" << int(Status::Unknown) << "(none)" << 0;
        // The list is compared as a whole: Green is there already, but twice, so one write brings
        // it down to a single entry.
        QTest::newRow("green listed twice") << "Green,Green" << int(Status::Valid) << "Green" << 1;
    }

    void tagsAreWrittenOnlyWhenTheyDiffer() {
        QFETCH(QString, before);
        QFETCH(int, status);
        QFETCH(QString, after);
        QFETCH(int, writes);
        QTemporaryDir dir;
        fs::path file = fs::path(dir.path().toStdString()) / "report.pdf";
        std::ofstream(file) << "data";
        // "(none)" means that the attribute is absent, so nothing is set, rather than an empty
        // value.
        if (before != "(none)") {
            std::string value = before.toStdString();
            QCOMPARE(::setxattr(file.c_str(), "user.xdg.tags", value.data(), value.size(), 0), 0);
        }
        auto tags = std::make_shared<CountingTags>();
        Bridge bridge(tags);
        bridge.ui->setValidityStatus(file, static_cast<Status>(status));
        QCOMPARE(QString::fromStdString(tagsOf(file)), after);
        QCOMPARE(tags->writes.load(), long(writes));
    }

    void aFileItsOwnerMayNotWriteKeepsItsTags() {
        QTemporaryDir dir;
        fs::path file = fs::path(dir.path().toStdString()) / "report.pdf";
        std::ofstream(file) << "data";
        QCOMPARE(::setxattr(file.c_str(), "user.xdg.tags", "Red", 3, 0), 0);
        // Comes after setxattr, because setting a user attribute needs write permission on the
        // file.
        fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
        auto tags = std::make_shared<CountingTags>();
        Bridge bridge(tags);
        // Must return without an exception: a file that can't be tagged is passed over quietly,
        // and the count below shows that no write was tried.
        bridge.ui->setValidityStatus(file, Status::Valid);
        QCOMPARE(tagsOf(file), std::string("Red"));
        QCOMPARE(tags->writes.load(), 0L);
    }

    void tagsComeOutRightWhateverTheFilesBeforeHad() {
        // After untagged files, a file is given its tag in one step when it
        // has none; one that has tags after all is looked at like any other.
        QTemporaryDir dir;
        const fs::path folder(dir.path().toStdString());
        struct Case {
            const char* name;
            const char* before;
            Status status;
            const char* after;
        };
        // The order matters. The untagged "a" and "b" come first, so that the tagged "c" and "e"
        // each follow files that had none, and "read-only" stands between files that do get a tag.
        const std::vector<Case> cases = {
            {"a", "(none)", Status::Pending, "Yellow"},       {"b", "(none)", Status::Pending, "Yellow"},
            {"c", "Green,Work", Status::Invalid, "Red"},      {"d", "(none)", Status::Pending, "Yellow"},
            {"e", "Green", Status::Valid, "Green"},           {"f", "(none)", Status::Valid, "Green"},
            {"read-only", "(none)", Status::Valid, "(none)"}, {"g", "(none)", Status::Invalid, "Red"},
            {"h", "Red", Status::Unknown, "(none)"},
        };
        for (const Case& each : cases) {
            const fs::path file = folder / each.name;
            std::ofstream(file) << "data";
            if (std::string(each.before) != "(none)")
                QCOMPARE(::setxattr(file.c_str(), "user.xdg.tags", each.before, std::strlen(each.before), 0),
                         0);
        }
        // Waits until the loop has created the files, since the data and any tag have to be
        // written while the owner still may.
        fs::permissions(folder / "read-only", fs::perms::owner_read);
        // Setting an attribute renews a file's change time, even when the value stays the same.
        // The time of "e" is kept here and compared at the end, which proves on the file itself
        // that its matching tag was not written again.
        struct stat before {};
        QCOMPARE(::stat((folder / "e").c_str(), &before), 0);

        auto tags = std::make_shared<CountingTags>();
        Bridge bridge(tags);
        for (const Case& each : cases) bridge.ui->setValidityStatus(folder / each.name, each.status);
        for (const Case& each : cases) QCOMPARE(tagsOf(folder / each.name), std::string(each.after));
        QCOMPARE(tags->writes.load(), 7L);  // all but "e" and "read-only"
        struct stat after {};
        QCOMPARE(::stat((folder / "e").c_str(), &after), 0);
        QCOMPARE(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        QCOMPARE(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    }

    void aProcessThatOverridesModesLooksAtTheOwnersRightItself() {
        // Only a process that overrides file modes must look at them at all;
        // the kernel refuses any other the tag of a file its owner may not write.
        if (::geteuid() != 0) QSKIP("needs a process whose rights override file modes");
        QTemporaryDir dir;
        const fs::path folder(dir.path().toStdString());
        for (const char* name : {"read-only.pdf", "writable.pdf"}) std::ofstream(folder / name) << "data";
        fs::permissions(folder / "read-only.pdf", fs::perms::owner_read);
        auto tags = std::make_shared<CountingTags>();
        Bridge bridge(tags);
        bridge.ui->startScan();
        bridge.ui->setValidityStatus(folder / "read-only.pdf", Status::Pending);
        bridge.ui->setValidityStatus(folder / "writable.pdf", Status::Pending);
        // Tags set during a scan are sure to be on the files only once it has stopped, so the
        // attributes are read after this.
        bridge.ui->stopScan();
        QCOMPARE(tagsOf(folder / "read-only.pdf"), std::string("(none)"));
        QCOMPARE(tagsOf(folder / "writable.pdf"), std::string("Yellow"));
    }

    // The first four errors mean that this file can't take a tag, or is gone, and are passed over.
    // A full disk is raised to the caller.
    void tagFailures_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("no permission") << EACCES << "(no ProcessingException)";
        QTest::newRow("not permitted") << EPERM << "(no ProcessingException)";
        QTest::newRow("no user attributes here") << ENOTSUP << "(no ProcessingException)";
        QTest::newRow("file gone meanwhile") << ENOENT << "(no ProcessingException)";
        QTest::newRow("disk full") << ENOSPC
                                   << "Cannot set file label, error: domain=POSIX code=28 "
                                      "description=No space left on device reason=writing user.xdg.tags of "
                                      "<file>";
    }

    void tagFailures() {
        QFETCH(int, error);
        QFETCH(QString, message);
        QTemporaryDir dir;
        fs::path file = fs::path(dir.path().toStdString()) / "report.pdf";
        std::ofstream(file) << "data";
        Bridge bridge(std::make_shared<FailingTags>(error));
        QString raised =
            QString::fromStdString(messageOf([&] { bridge.ui->setValidityStatus(file, Status::Valid); }));
        QCOMPARE(raised, QString(message).replace("<file>", QString::fromStdString(file.string())));
    }

    void aTagSetEarlierInTheScanIsReplacedWithoutASecondLookButNotInTheNext() {
        QTemporaryDir dir;
        const fs::path file = fs::path(dir.path().toStdString()) / "a.pdf";
        std::ofstream(file) << "data";
        auto tags = std::make_shared<CountingTags>();
        Bridge bridge(tags);
        bridge.ui->startScan();
        bridge.ui->setValidityStatus(file, Status::Pending);
        bridge.ui->setValidityStatus(file, Status::Valid);
        bridge.ui->stopScan();
        QCOMPARE(tagsOf(file), std::string("Green"));
        // One read for two changes: the second relies on the tag the scan itself set to Yellow,
        // and both are written.
        QCOMPARE(tags->reads.load(), 1L);
        QCOMPARE(tags->writes.load(), 2L);

        // Changed by someone else between two scans: the next one looks.
        QCOMPARE(::setxattr(file.c_str(), "user.xdg.tags", "Yellow", 6, 0), 0);
        bridge.ui->startScan();
        bridge.ui->setValidityStatus(file, Status::Pending);
        bridge.ui->stopScan();
        // The new scan reads again and finds Yellow, which is what Pending asks for, so the writes
        // stay at 2. Had it relied on the Green of the scan before, it would have written a third
        // time.
        QCOMPARE(tags->reads.load(), 2L);
        QCOMPARE(tags->writes.load(), 2L);
    }

    void duringAScanTagsAreAllWrittenByItsEndAndAFailureIsShownThen() {
        QTemporaryDir dir;
        const fs::path folder(dir.path().toStdString());
        for (const char* name : {"a.pdf", "b.pdf"}) std::ofstream(folder / name) << "data";
        {
            Bridge bridge;
            bridge.ui->startScan();
            bridge.ui->setValidityStatus(folder / "a.pdf", Status::Pending);
            bridge.ui->setValidityStatus(folder / "b.pdf", Status::Pending);
            // The second status for the same file within one scan; the later one has to win,
            // whenever the writing happens.
            bridge.ui->setValidityStatus(folder / "a.pdf", Status::Valid);
            bridge.ui->stopScan();
            QCOMPARE(tagsOf(folder / "a.pdf"), std::string("Green"));
            QCOMPARE(tagsOf(folder / "b.pdf"), std::string("Yellow"));
            QVERIFY(bridge.alerts->shown.empty());
        }

        // A failure does not stop the scan: it comes as one alert at its end.
        Bridge bridge(std::make_shared<FailingTags>(ENOSPC));
        bridge.ui->startScan();
        QString raised = QString::fromStdString(messageOf([&] {
            bridge.ui->setValidityStatus(folder / "a.pdf", Status::Valid);
            bridge.ui->setValidityStatus(folder / "b.pdf", Status::Valid);
        }));
        // Both writes fail, yet neither call raises anything while the scan runs.
        QCOMPARE(raised, QString("(no ProcessingException)"));
        bridge.ui->stopScan();
        // Also guards the next line: a failed comparison leaves the test, so front() is not called
        // on an empty list.
        QCOMPARE(bridge.alerts->shown.size(), size_t(1));
        const std::string text = bridge.alerts->shown.front().informativeText;
        QVERIFY2(text.starts_with("Cannot set file label, error: domain=POSIX code=28 "), text.c_str());
        // Two files failed: one is described and the other counted, hence "1 more". The check on
        // the start leaves open which of them is named.
        QVERIFY2(text.ends_with("\nThe tags of 1 more files could not be set either."), text.c_str());

        // Outside a scan, tags are written at once again.
        raised = QString::fromStdString(
            messageOf([&] { bridge.ui->setValidityStatus(folder / "a.pdf", Status::Valid); }));
        // The same failure that was held back during the scan now reaches the caller directly.
        QVERIFY2(raised.startsWith("Cannot set file label"), qPrintable(raised));
    }
};

QTEST_MAIN(ValidityTagsTest)
#include "ValidityTagsTest.moc"
