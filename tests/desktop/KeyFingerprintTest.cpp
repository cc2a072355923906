// The fingerprint of a signature key: SHA-256 of its DER public key, in
// groups of four hex digits.
#include <QtTest>

#include "desktop/KeyFingerprint.h"

class KeyFingerprintTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void isTheSha256OfTheBytesInGroupsOfFour() {
        // SHA-256 of "abc", the standard's own example.
        const std::vector<uint8_t> abc = {'a', 'b', 'c'};
        QCOMPARE(
            keyFingerprint(abc),
            std::string("BA78 16BF 8F01 CFEA 4141 40DE 5DAE 2223 B003 61A3 9617 7A9C B410 FF61 F200 15AD"));
        QVERIFY(keyFingerprint({'a', 'b', 'd'}) != keyFingerprint(abc));
    }
};

QTEST_GUILESS_MAIN(KeyFingerprintTest)
#include "KeyFingerprintTest.moc"
