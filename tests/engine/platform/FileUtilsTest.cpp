/*
 * Checks path resolution, reading, writing, folder work and zip access against real files in a
 * temporary folder. The fixture takes the singleton in SetUp and destroys it in TearDown, so
 * search paths, lookup names and cached paths do not carry over between tests. Resolution tests
 * set the lists first and then ask for a full path: the name goes through the lookup table, is
 * tried in the search paths with their resolution folders, and the answer is cached under the name
 * asked for.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "engine/platform/EngineTempDir.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/FileUtilsLinux.h"

using engine2d::FileUtils;

namespace {

class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        files = FileUtils::getInstance();
        ASSERT_NE(files, nullptr);
        root = engine2d::FileUtilsLinux::resourceRoot();
    }
    void TearDown() override { FileUtils::destroyInstance(); }

    // dir() ends in "/" while dir("s1") does not, so callers choose which form of a folder path
    // they pass.
    std::string dir(const std::string& sub = "") const { return temp.path() + "/" + sub; }

    EngineTempDir temp;
    FileUtils* files = nullptr;
    std::string root;
};

TEST_F(FileUtilsTest, ResourceRootIsTheExecutablesFolder)
{
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.back(), '/');
    // The running test binary is the one file sure to be in this folder.
    EXPECT_TRUE(files->fileExistsAt(root + "tests_engine_platform"));
    // A relative name is tested under the root.
    EXPECT_TRUE(files->fileExistsAt("tests_engine_platform"));
    EXPECT_EQ(files->getSearchPaths(), std::vector<std::string>{root});
    EXPECT_EQ(files->getResolutionOrder(), std::vector<std::string>{""});
}

TEST_F(FileUtilsTest, WritableFolderIsUnderXdgDataHome)
{
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied because the pointer from getenv may no longer hold the old value after setenv.
    const std::string savedValue = saved != nullptr ? saved : "";
    setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
    const std::string writable = files->getWritablePath();
    // Restored before the checks, so a failure cannot leak the change into later tests. A variable
    // that was not set is removed again, since set-but-empty is a different state.
    if (saved != nullptr)
        setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(writable, dir("tests_engine_platform/"));
    // Asking for the path also creates the folder.
    EXPECT_TRUE(files->directoryExistsAt(writable));
}

TEST_F(FileUtilsTest, SearchPathTable)
{
    struct Case {
        const char* name;
        std::vector<std::string> given;
        std::vector<std::string> resolved;
    };
    // The root closes the resolved list unless it was given already, and folders gain a trailing
    // "/".
    const std::vector<Case> cases = {
        {"empty list leaves the root", {}, {root}},
        {"relative path goes under the root", {"res"}, {root + "res/", root}},
        {"absolute path kept", {"/x"}, {"/x/", root}},
        {"the root itself is not repeated", {root}, {root}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files->setSearchPaths(c.given);
        EXPECT_EQ(files->getSearchPaths(), c.resolved);
        // The original list stays as passed in, without the added root or slashes.
        EXPECT_EQ(files->getOriginalSearchPaths(), c.given);
    }
}

TEST_F(FileUtilsTest, ResolutionOrderTable)
{
    files->setResolutionOrder({"hd"});
    // An empty entry, meaning no subfolder, is appended when the list has none; one that is
    // present keeps its place, as the next case shows.
    EXPECT_EQ(files->getResolutionOrder(), (std::vector<std::string>{"hd/", ""}));
    files->setResolutionOrder({"", "hd"});
    EXPECT_EQ(files->getResolutionOrder(), (std::vector<std::string>{"", "hd/"}));
    // True puts the entry in front and false at the end. "sd" and "sd/" both become "sd/", and the
    // duplicate is kept.
    files->addResolutionOrder("sd", true);
    files->addResolutionOrder("sd/", false);
    EXPECT_EQ(files->getResolutionOrder(), (std::vector<std::string>{"sd/", "", "hd/", "sd/"}));
}

TEST_F(FileUtilsTest, ResolvesInSearchOrderAndCachesUnderTheAskedName)
{
    // The resolution folder goes between the name's own folder and its file name: "ui/btn.png"
    // with "hd" is looked for as "ui/hd/btn.png".
    temp.write("s1/ui/hd/btn.png", "s1hd");
    temp.write("s2/ui/btn.png", "s2");
    files->setSearchPaths({dir("s1"), dir("s2")});
    files->setResolutionOrder({"hd"});
    EXPECT_EQ(files->fullPathFor("ui/btn.png"), dir("s1/ui/hd/btn.png"));
    // Deleted behind the singleton's back, so its path cache does not learn of it.
    std::remove(dir("s1/ui/hd/btn.png").c_str());
    // Answered from the cache even though the file is gone...
    EXPECT_EQ(files->fullPathFor("ui/btn.png"), dir("s1/ui/hd/btn.png"));
    // ...until the cache is emptied.
    files->clearPathCache();
    EXPECT_EQ(files->fullPathFor("ui/btn.png"), dir("s2/ui/btn.png"));
    // Passing the stored list again changes nothing and keeps the cache; a
    // differing list empties it.
    temp.write("s1/ui/hd/btn.png", "back");
    files->setResolutionOrder({"hd/", ""});
    EXPECT_EQ(files->fullPathFor("ui/btn.png"), dir("s2/ui/btn.png"));
    // This means the same as the stored {"hd/", ""} but is not equal to it, so the cache is
    // emptied and the restored file is found.
    files->setResolutionOrder({"hd"});
    EXPECT_EQ(files->fullPathFor("ui/btn.png"), dir("s1/ui/hd/btn.png"));
}

TEST_F(FileUtilsTest, EmptyAbsoluteAndMissingNames)
{
    EXPECT_EQ(files->fullPathFor(""), "");
    // An absolute name comes back as it is, with no check that it exists, so a non-empty answer
    // does not prove there is a file. A relative name that is not found gives an empty string.
    EXPECT_EQ(files->fullPathFor("/no/such/file"), "/no/such/file");
    EXPECT_FALSE(files->fileExists("/no/such/file"));
    EXPECT_EQ(files->fullPathFor("no-such-file.png"), "");
    EXPECT_FALSE(files->fileExists("no-such-file.png"));
}

TEST_F(FileUtilsTest, LookupTableRedirectsButCachesTheAskedName)
{
    temp.write("b.png", "b");
    files->setSearchPaths({dir()});
    files->setFilenameLookup({{"a.png", engine2d::Value("b.png")}});
    EXPECT_EQ(files->fullPathFor("a.png"), dir("b.png"));
    // The name is looked up first and then joined to the second path's folder. No search is made:
    // no "fonts/b.png" exists here. In the next call "a.fnt" has no folder, so the bare name is
    // returned.
    EXPECT_EQ(files->fullPathRelativeTo("a.png", "fonts/x.fnt"), "fonts/b.png");
    EXPECT_EQ(files->fullPathRelativeTo("x.png", "a.fnt"), "x.png");
}

TEST_F(FileUtilsTest, LoadsLookupFileOnlyOfVersionOne)
{
    temp.write("target.png", "t");
    files->setSearchPaths({dir()});
    // Version 2 goes first, while no alias is known; after version 1 the name would resolve
    // whatever the other file did. The miss in the first pass must not stop the second from
    // finding the target.
    for (int version : {2, 1}) {
        SCOPED_TRACE(version);
        engine2d::ValueMap metadata{{"version", engine2d::Value(version)}};
        engine2d::ValueMap names{{"alias.png", engine2d::Value("target.png")}};
        ASSERT_TRUE(files->writeValueMap({{"metadata", engine2d::Value(metadata)}, {"filenames", engine2d::Value(names)}},
                                         dir("lookup.plist")));
        files->loadFilenameLookupFile("lookup.plist");
        EXPECT_EQ(files->fullPathFor("alias.png"), version == 1 ? dir("target.png") : "");
    }
}

TEST_F(FileUtilsTest, FileExtensionTable)
{
    // The extension runs from the last dot to the end in lower case. Slashes are not considered,
    // which is why "dir.d/file" gives ".d/file".
    const std::pair<const char*, const char*> cases[] = {
        {"A.PNG", ".png"}, {"dir.d/file", ".d/file"}, {"noext", ""}, {"a.tar.GZ", ".gz"}};
    for (const auto& [path, ext] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(files->getFileExtension(path), ext);
    }
}

TEST_F(FileUtilsTest, ReadsWholeFilesAndEmptyFiles)
{
    temp.write("empty.txt", "");
    // The length is passed because a plain literal would end at the NUL, and these reads must keep
    // all three bytes.
    temp.write("text.txt", std::string("a\0b", 3));
    // Starts at a value no read here produces, so the 0 below shows that the size is written even
    // when no buffer is returned.
    ptrdiff_t size = 99;
    EXPECT_EQ(files->readBytes(dir("empty.txt"), &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(files->readString(dir("empty.txt")), "");
    EXPECT_EQ(files->readString(dir("text.txt")), std::string("a\0b", 3));
    engine2d::Data data = files->readData(dir("text.txt"));
    EXPECT_EQ(data.getSize(), 3);
    unsigned char* bytes = files->readBytes(dir("text.txt"), &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, 3);
    // The buffer belongs to the caller and is released with free, not delete.
    std::free(bytes);
    // The same answer as for an empty file: readString alone cannot tell the two apart, whereas
    // readContents returns a status.
    EXPECT_EQ(files->readString("missing.txt"), "");
    EXPECT_TRUE(files->readData("").isNull());
}

TEST_F(FileUtilsTest, ReadContentsStatusTable)
{
    temp.write("f.txt", "x");
    std::string out;
    engine2d::ResizableBufferAdapter<std::string> adapter(&out);
    EXPECT_EQ(files->readContents("", adapter), FileUtils::Status::NotExists);
    EXPECT_EQ(files->readContents("missing.txt", adapter), FileUtils::Status::NotExists);
    EXPECT_EQ(files->readContents(dir("f.txt"), adapter), FileUtils::Status::OK);
    EXPECT_EQ(out, "x");
    // Without permissions the file still exists but cannot be opened, which separates OpenFailed
    // from NotExists. It can still be deleted afterwards, since that depends on the folder's
    // permissions.
    chmod(dir("f.txt").c_str(), 0);
    if (geteuid() != 0) {  // root opens anything
        EXPECT_EQ(files->readContents(dir("f.txt"), adapter), FileUtils::Status::OpenFailed);
    }
}

TEST_F(FileUtilsTest, WritesTruncateAndReportOpenFailures)
{
    temp.write("w.txt", "old contents");
    EXPECT_TRUE(files->writeString("", dir("w.txt")));
    EXPECT_EQ(temp.read("w.txt"), "");
    EXPECT_TRUE(files->writeString("new", dir("w.txt")));
    EXPECT_EQ(temp.read("w.txt"), "new");
    // Missing parent folders are not created by a write.
    EXPECT_FALSE(files->writeString("x", dir("no/such/dir/w.txt")));
}

TEST_F(FileUtilsTest, WritesReportADeviceThatTakesNoBytes)
{
    // /dev/full opens and then refuses every byte: a small write fails at the
    // close that flushes it, a large one in the write itself.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    for (const size_t size : {size_t{1}, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(files->writeString(std::string(size, 'x'), "/dev/full"));
    }
}

TEST_F(FileUtilsTest, DirectoryOperations)
{
    EXPECT_TRUE(files->createDirectory(dir("a/b/c")));
    EXPECT_TRUE(files->directoryExists(dir("a/b/c")));
    // The file and folder checks exclude each other: a folder is not a file here, and a file is
    // not a folder below.
    EXPECT_FALSE(files->fileExistsAt(dir("a/b")));
    temp.write("a/b/c/f.txt", "data");
    EXPECT_FALSE(files->directoryExistsAt(dir("a/b/c/f.txt")));
    EXPECT_TRUE(files->createDirectory(dir("a/b/c/f.txt")));  // something is there: nothing made
    EXPECT_EQ(files->getFileSize(dir("a/b/c/f.txt")), 4);
    // A missing file has size 0, just like an empty one.
    EXPECT_EQ(files->getFileSize(dir("missing")), 0);
    temp.write("a/r.txt", "r");
    // A read-only file inside must not stop the removal of the tree.
    chmod(dir("a/r.txt").c_str(), 0444);
    EXPECT_TRUE(files->removeDirectory(dir("a/")));
    EXPECT_FALSE(files->directoryExistsAt(dir("a")));
}

TEST_F(FileUtilsTest, RenameReplacesTheTarget)
{
    temp.write("old.txt", "new contents");
    temp.write("target.txt", "stale");
    EXPECT_TRUE(files->renameFile(dir("old.txt"), dir("target.txt")));
    EXPECT_EQ(temp.read("target.txt"), "new contents");
    EXPECT_TRUE(files->renameInDirectory(dir(), "target.txt", "moved.txt"));
    EXPECT_EQ(temp.read("moved.txt"), "new contents");
    EXPECT_FALSE(files->renameFile(dir("missing"), dir("x")));
    EXPECT_TRUE(files->removeFile(dir("moved.txt")));
    EXPECT_FALSE(files->removeFile(dir("moved.txt")));
}

TEST_F(FileUtilsTest, ListsAFolderAndATree)
{
    temp.write("D/f", "1");
    temp.write("D/d/g", "2");
    temp.write("D/.hidden", "3");
    auto listed = files->listFiles(dir("D/"));
    // A folder is listed in no fixed order, so both lists are sorted before they are compared.
    std::sort(listed.begin(), listed.end());
    // The flat listing includes hidden names and the "." and ".." entries, with folders ending in
    // "/".
    std::vector<std::string> expected{dir("D/.hidden"), dir("D/./"), dir("D/../"), dir("D/d/"), dir("D/f")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    // An entry put in beforehand shows that results are appended and the vector is not cleared: 1
    // kept plus "D/d/", "D/d/g" and "D/f" makes 4.
    std::vector<std::string> tree{"kept"};
    files->listFilesRecursively(dir("D/"), &tree);
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree[0], "kept");
    // Each folder comes before its contents; dot names are skipped.
    const auto d = std::find(tree.begin(), tree.end(), dir("D/d/"));
    const auto g = std::find(tree.begin(), tree.end(), dir("D/d/g"));
    ASSERT_NE(d, tree.end());
    EXPECT_LT(d, g);
    EXPECT_NE(std::find(tree.begin(), tree.end(), dir("D/f")), tree.end());
    EXPECT_TRUE(files->listFiles(dir("missing/")).empty());
}

TEST_F(FileUtilsTest, ReadsZipEntriesCaseSensitively)
{
    const std::string archive = dir("pack.zip");
    zipFile zf = zipOpen(archive.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip(zf, "Entry.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6), ZIP_OK);
    zipWriteInFileInZip(zf, "zipped bytes", 12);
    zipCloseFileInZip(zf);
    // Closing writes the archive's central directory, without which the entry could not be found.
    zipClose(zf, nullptr);

    ptrdiff_t size = 0;
    unsigned char* bytes = files->readZipEntry(archive, "Entry.txt", &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(size)), "zipped bytes");
    std::free(bytes);
    // Only the case of the first letter differs. The size, 12 after the successful read, goes back
    // to 0.
    EXPECT_EQ(files->readZipEntry(archive, "entry.txt", &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(files->readZipEntry(dir("missing.zip"), "Entry.txt", &size), nullptr);
    EXPECT_EQ(files->readZipEntry("", "Entry.txt", &size), nullptr);
}

TEST_F(FileUtilsTest, ResolvesFromTheWorkerWhileTheMainThreadChangesPaths)
{
    temp.write("s/a.png", "a");
    files->setSearchPaths({dir("s")});
    // Both threads use the shared lists and path cache at once. Results inside the loops are
    // ignored; what matters is that neither thread crashes or leaves the state damaged for the
    // final lookup.
    std::thread worker([&] {
        for (int i = 0; i < 300; ++i)
            files->fullPathFor("a.png");
    });
    for (int i = 0; i < 300; ++i) {
        // Emptying the cache each time makes the lookups search again instead of only reading a
        // stored answer.
        files->clearPathCache();
        files->setSearchPaths({dir("s")});
        files->fullPathFor("a.png");
    }
    // Joined before the last check, and before TearDown destroys the instance the worker is using.
    worker.join();
    EXPECT_EQ(files->fullPathFor("a.png"), dir("s/a.png"));
}

}  // namespace
