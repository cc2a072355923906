// Tags in "user.xdg.tags", reached by path or by name in an open folder:
// both ways must leave exactly the same attribute, as getxattr reads it.
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "desktop/OpenFolder.h"
#include "desktop/platform/XattrTags.h"

namespace fs = std::filesystem;
using Tags = std::vector<std::string>;

namespace {

std::string attributeOf(const fs::path& file) {
    char value[256];
    ssize_t size = ::lgetxattr(file.c_str(), XattrTags::kAttribute, value, sizeof value);
    if (size < 0) return errno == ENODATA ? "(none)" : "(error)";
    return std::string(value, static_cast<size_t>(size));
}

bool isOpen(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

}  // namespace

class XattrTagsTest : public QObject {
    Q_OBJECT

private slots:
    void everyCallActsAlikeByPathAndInItsFolder_data() {
        QTest::addColumn<bool>("inFolder");
        QTest::newRow("by path") << false;
        QTest::newRow("in its open folder") << true;
    }

    void everyCallActsAlikeByPathAndInItsFolder() {
        QFETCH(bool, inFolder);
        QTemporaryDir dir;
        const fs::path file = fs::path(dir.path().toStdString()) / "sub" / "report.pdf";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "data";
        const std::string path = file.string();
        OpenFolder folder;
        auto named = [&] { return inFolder ? folder.locate(path) : FileTags::File(path.c_str()); };
        XattrTags tags;

        QCOMPARE(tags.read(named()), std::optional<Tags>(Tags{}));
        QCOMPARE(tags.add(named(), {"Yellow"}), 0);
        QCOMPARE(attributeOf(file), std::string("Yellow"));
        QCOMPARE(tags.add(named(), {"Green"}), EEXIST);  // has tags: keeps them
        QCOMPARE(attributeOf(file), std::string("Yellow"));
        QCOMPARE(tags.write(named(), {"Green", "Work"}), 0);
        QCOMPARE(attributeOf(file), std::string("Green,Work"));
        QCOMPARE(tags.read(named()), std::optional<Tags>(Tags({"Green", "Work"})));
        QCOMPARE(tags.write(named(), {}), 0);
        QCOMPARE(attributeOf(file), std::string("(none)"));
        QCOMPARE(tags.write(named(), {}), 0);  // removing none is no failure

        // A value longer than the first look's buffer is read whole.
        const Tags many(60, "Category");
        QCOMPARE(tags.write(named(), many), 0);
        QCOMPARE(tags.read(named()), std::optional<Tags>(many));

        // A link gets no tags of its own here, and its target none through it.
        const fs::path link = file.parent_path() / "link.pdf";
        fs::create_symlink(file, link);
        const std::string linkPath = link.string();
        const FileTags::File linkNamed =
            inFolder ? folder.locate(linkPath) : FileTags::File(linkPath.c_str());
        QCOMPARE(tags.write(linkNamed, {"Red"}), EPERM);
        QCOMPARE(tags.read(named()), std::optional<Tags>(many));

        const std::string gonePath = (file.parent_path() / "gone.pdf").string();
        const FileTags::File gone = inFolder ? folder.locate(gonePath) : FileTags::File(gonePath.c_str());
        QCOMPARE(tags.read(gone), std::optional<Tags>());
        QCOMPARE(tags.add(gone, {"Red"}), ENOENT);
    }

    void aFolderStaysOpenWhileItsFilesFollowAndNoLonger() {
        QTemporaryDir dir;
        const std::string root = dir.path().toStdString();
        fs::create_directories(root + "/a");
        fs::create_directories(root + "/b");
        const std::string a1 = root + "/a/1", a2 = root + "/a/2", b1 = root + "/b/1";
        int first = -1;
        {
            OpenFolder folder;
            const FileTags::File one = folder.locate(a1);
            first = one.folder;
            QVERIFY(first >= 0);
            QCOMPARE(std::string(one.name), std::string("1"));
            QCOMPARE(std::string(one.path), a1);
            QCOMPARE(folder.locate(a2).folder, first);

            const FileTags::File other = folder.locate(b1);
            QVERIFY(other.folder >= 0);
            QVERIFY(!isOpen(first) ||
                    other.folder == first);  // the first one closed (its number may be reused)
            QCOMPARE(std::string(other.name), std::string("1"));

            // Named by path alone: a folder that cannot be opened, a
            // relative name, and a path that names a folder.
            for (const std::string& path : {root + "/missing/1", std::string("relative"), root + "/a/"}) {
                const FileTags::File alone = folder.locate(path);
                QCOMPARE(alone.folder, -1);
                QCOMPARE(std::string(alone.path), path);
            }
            const std::string inRoot = "/etc";
            const FileTags::File top = folder.locate(inRoot);
            QVERIFY(top.folder >= 0);
            QCOMPARE(std::string(top.name), std::string("etc"));
            first = top.folder;
        }
        QVERIFY(!isOpen(first));  // closed with the batch
    }
};

QTEST_MAIN(XattrTagsTest)
#include "XattrTagsTest.moc"
