#include "foundation/path.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/sys.h"
#include "foundation/test_support.h"
#include "foundation/text.h"

namespace {

using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

TEST(PathNames, SplittingTable) {
    struct Case {
        std::wstring path, parent, name, nameWithExtension, extension;
    };
    const Case cases[] = {
        {L"C:\\a\\b.txt", L"C:\\a\\", L"b", L"b.txt", L".txt"},
        {L"b.txt", L"", L"b", L"b.txt", L".txt"},
        {L"C:\\a\\qvPYM.log", L"C:\\a\\", L"qvPYM", L"qvPYM.log", L".log"},
        {L"C:\\a\\name.tar.gz", L"C:\\a\\", L"name.tar", L"name.tar.gz", L".gz"},
        {L"C:\\a.b\\file", L"C:\\a.b\\", L"file", L"file", L".b\\file"},  // the last dot of the whole path
        {L"C:\\a\\file", L"C:\\a\\", L"file", L"file", L""},
        {L"C:\\a\\", L"C:\\a\\", L"", L"", L""},
        {L"C:/a/b.txt", L"", L"C:/a/b", L"C:/a/b.txt", L".txt"},  // "/" is no separator here
        {L"", L"", L"", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.path));
        EXPECT_EQ(GetParentFolder(c.path), c.parent);
        EXPECT_EQ(GetFileNameOnly(c.path, false), c.name);
        EXPECT_EQ(GetFileNameOnly(c.path, true), c.nameWithExtension);
        EXPECT_EQ(GetFileExtension(c.path), c.extension);
        // The narrow forms look at the bytes "\" and "." only.
        const std::string narrow = WideToUtf8(c.path);
        EXPECT_EQ(GetFileNameOnly(narrow, false), WideToUtf8(c.name));
        EXPECT_EQ(GetFileNameOnly(narrow, true), WideToUtf8(c.nameWithExtension));
        EXPECT_EQ(GetFileExtension(narrow), WideToUtf8(c.extension));
    }
}

TEST(Folders, CreateFolderChainMakesEveryLevelAndIsRepeatable) {
    ScratchDir dir;
    const std::wstring deep = dir.Path() + L"x\\y\\z";
    ASSERT_FALSE(IsDirectory(dir.Path() + L"x"));
    EXPECT_TRUE(CreateFolderChain(deep));
    EXPECT_TRUE(IsDirectory(dir.Path() + L"x"));
    EXPECT_TRUE(IsDirectory(dir.Path() + L"x\\y"));
    EXPECT_TRUE(IsDirectory(deep));
    EXPECT_TRUE(CreateFolderChain(deep));          // all there: nothing to do
    EXPECT_TRUE(CreateFolderChain(deep + L"\\"));  // trailing separator
    EXPECT_TRUE(CreateFolderChain(L""));
}

TEST(Folders, CreateFolderChainStopsAtAFileInTheWay) {
    ScratchDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"blocker", "x"));
    EXPECT_FALSE(CreateFolderChain(dir.Path() + L"blocker\\sub\\deeper"));
    EXPECT_FALSE(IsDirectory(dir.Path() + L"blocker"));
}

TEST(Folders, IsDirectoryTellsFoldersFromFiles) {
    ScratchDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"file.txt", "x"));
    EXPECT_TRUE(IsDirectory(dir.Path()));
    EXPECT_FALSE(IsDirectory(dir.Path() + L"file.txt"));
    EXPECT_FALSE(IsDirectory(dir.Path() + L"missing"));
}

TEST(Folders, EnumFolderFlags) {
    ScratchDir dir;
    const std::wstring root = dir.Path();
    ASSERT_TRUE(CreateFolderChain(root + L"sub\\inner"));
    ASSERT_TRUE(WriteFileBytes(root + L"a.log", "1"));
    ASSERT_TRUE(WriteFileBytes(root + L"sub\\b.log", "2"));
    ASSERT_TRUE(WriteFileBytes(root + L"sub\\inner\\c.log", "3"));
    ASSERT_TRUE(WriteFileBytes(root + L"\u0416\u0443\u0440\u043D\u0430\u043B.txt", "4"));

    struct Case {
        bool recursive, includeFolders;
        std::vector<std::wstring> expected;
    };
    const std::wstring cyrillic = root + L"\u0416\u0443\u0440\u043D\u0430\u043B.txt";
    const Case cases[] = {
        {false, false, {root + L"a.log", cyrillic}},
        {false, true, {root + L"a.log", cyrillic, root + L"sub/"}},
        {true, false, {root + L"a.log", cyrillic, root + L"sub/b.log", root + L"sub/inner/c.log"}},
        {true,
         true,
         {root + L"a.log", cyrillic, root + L"sub/", root + L"sub/b.log", root + L"sub/inner/",
          root + L"sub/inner/c.log"}},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> list = {L"kept"};
        EnumFolder(root, list, c.recursive, c.includeFolders);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.front(), L"kept");  // appends, never clears
        list.erase(list.begin());
        std::sort(list.begin(), list.end());
        std::vector<std::wstring> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(list, expected) << "recursive=" << c.recursive << " includeFolders=" << c.includeFolders;
    }
}

TEST(Folders, EnumFolderOfMissingOrEmptyFolderAddsNothing) {
    ScratchDir dir;
    std::vector<std::wstring> list;
    EnumFolder(L"", list, true, true);
    EnumFolder(dir.Path() + L"missing\\", list, true, true);
    EnumFolder(dir.Path(), list, true, true);
    EXPECT_TRUE(list.empty());
}

}  // namespace
