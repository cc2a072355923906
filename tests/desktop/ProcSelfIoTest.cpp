// The process's disk counters from /proc/self/io.
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>

#include "desktop/platform/ProcSelfIo.h"

// Checks parse() on fixed texts, then read() on the process's real file and on a missing path.
// Each data row gives a text, whether it must be readable and the two totals expected. The result
// is all or nothing: one missing or malformed counter leaves no totals.
class ProcSelfIoTest : public QObject {
    Q_OBJECT

private slots:
    void theTwoStorageCountersAreTaken_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<quint64>("bytesRead");
        QTest::addColumn<quint64>("bytesWritten");
        // rchar and wchar count reads from the page cache too: not these.
        QTest::newRow("as the kernel writes it")
            << "rchar: 99999\nwchar: 88888\nsyscr: 12\nsyscw: 3\nread_bytes: 4096\nwrite_bytes: 8192\n"
               "cancelled_write_bytes: 0\n"
            << true << quint64(4096) << quint64(8192);
        // This is 2^64 - 1, the largest unsigned 64-bit value, which must come through without
        // overflow.
        QTest::newRow("largest counts") << "read_bytes: 18446744073709551615\nwrite_bytes: 0" << true
                                        << quint64(18446744073709551615ull) << quint64(0);
        QTest::newRow("one missing") << "read_bytes: 4096\n" << false << quint64(0) << quint64(0);
        QTest::newRow("not a number") << "read_bytes: 4k\nwrite_bytes: 1\n"
                                      << false << quint64(0) << quint64(0);
        // The whole name before the colon has to match; a part of it at either end is not enough.
        QTest::newRow("similar names") << "xread_bytes: 1\nwrite_bytes_x: 2\n"
                                       << false << quint64(0) << quint64(0);
        QTest::newRow("empty") << "" << false << quint64(0) << quint64(0);
    }

    void theTwoStorageCountersAreTaken() {
        QFETCH(QString, text);
        QFETCH(bool, readable);
        QFETCH(quint64, bytesRead);
        QFETCH(quint64, bytesWritten);
        std::optional<DiskCounters::Totals> totals = ProcSelfIo::parse(text.toStdString());
        QCOMPARE(totals.has_value(), readable);
        // Without totals there is nothing to compare, so the zeros in the unreadable rows are not
        // checked.
        if (totals) {
            QCOMPARE(quint64(totals->bytesRead), bytesRead);
            QCOMPARE(quint64(totals->bytesWritten), bytesWritten);
        }
    }

    void theRealFileIsReadAndAMissingOneIsNothing() {
        QVERIFY(ProcSelfIo().read().has_value());
        QTemporaryDir dir;
        // A path that does not exist gives an empty result, not totals of zero.
        QVERIFY(!ProcSelfIo(dir.filePath("missing").toStdString()).read().has_value());
    }
};

QTEST_GUILESS_MAIN(ProcSelfIoTest)
#include "ProcSelfIoTest.moc"
