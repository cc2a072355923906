// Tags in "user.xdg.tags", as getxattr reads them.
#include <sys/xattr.h>

#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "desktop/platform/XattrTags.h"

namespace fs = std::filesystem;
using Tags = std::vector<std::string>;

namespace {

// Reads a link's own attribute rather than its target's, unlike getxattr. Absent gives "(none)",
// any other failure "(error)", which includes a value longer than the buffer.
std::string attributeOf(const fs::path& file) {
    char value[256];
    ssize_t size = ::lgetxattr(file.c_str(), XattrTags::kAttribute, value, sizeof value);
    if (size < 0) return errno == ENODATA ? "(none)" : "(error)";
    return std::string(value, static_cast<size_t>(size));
}

}  // namespace

class XattrTagsTest : public QObject {
    Q_OBJECT

private slots:
    // One file goes through the calls in turn, so each step starts from the tags the one before it
    // left.
    void everyCallLeavesTheAttributeFileManagersRead() {
        QTemporaryDir dir;
        const fs::path file = fs::path(dir.path().toStdString()) / "sub" / "report.pdf";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "data";
        const std::string path = file.string();
        // The pointer belongs to the string above, which must stay unchanged while it is in use.
        auto named = [&] { return path.c_str(); };
        XattrTags tags;

        // A file without the attribute gives an empty list; no value at all is kept for a file
        // that can't be read, as at the end.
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
        // 60 names of 8 letters and 59 commas make 539 bytes, too long for attributeOf(), so
        // read() checks it.
        QCOMPARE(tags.read(named()), std::optional<Tags>(many));

        // A link gets no tags of its own here, and its target none through it.
        const fs::path link = file.parent_path() / "link.pdf";
        fs::create_symlink(file, link);
        const std::string linkPath = link.string();
        // Linux allows user attributes only on regular files and directories, so a write to the
        // link itself is refused with EPERM. The target keeping its list shows that the link was
        // not followed.
        QCOMPARE(tags.write(linkPath.c_str(), {"Red"}), EPERM);
        QCOMPARE(tags.read(named()), std::optional<Tags>(many));

        const std::string gonePath = (file.parent_path() / "gone.pdf").string();
        QCOMPARE(tags.read(gonePath.c_str()), std::optional<Tags>());
        QCOMPARE(tags.add(gonePath.c_str(), {"Red"}), ENOENT);
    }
};

QTEST_MAIN(XattrTagsTest)
#include "XattrTagsTest.moc"
