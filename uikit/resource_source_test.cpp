/*
 * Checks reading from the packed archive, in memory and through the process-wide source, against
 * the skin files as they stand in the source folder. The second test goes from bad input to a
 * switch of source: archive, then folder, then none.
 */
#include "uikit/resource_source.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/test_support.h"
#include "foundation/text.h"

namespace {

std::string Archive() { return testing_support::ReadFileBytes(Utf8ToWide(PYM_SKIN_ARCHIVE)); }

TEST(ResourceSource, EveryWindowSkinIsInTheArchive) {
    const std::string zip = Archive();
    ASSERT_FALSE(zip.empty());
    for (const char* skin :
         {"skin.xml", "mask.xml", "messagebox.xml", "privacybox.xml", "redeembox.xml", "selectfolder.xml"}) {
        std::string bytes;
        ASSERT_TRUE(uikit::ReadZipEntry(zip.data(), zip.size(), skin, &bytes)) << skin;
        const std::string source = testing_support::ReadFileBytes(Utf8ToWide(std::string(PYM_SKIN_SOURCE_DIR) + skin));
        EXPECT_EQ(bytes, source) << skin << " is packed as written";
    }
    std::string png;
    ASSERT_TRUE(uikit::ReadZipEntry(zip.data(), zip.size(), "WARN.PNG", &png)) << "names ignore letter case";
    // The second to fourth bytes of a PNG file are these letters; the first is not text.
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(ResourceSource, BadArchivesAndNames) {
    const std::string zip = Archive();
    std::string bytes = "kept";
    EXPECT_FALSE(uikit::ReadZipEntry(zip.data(), zip.size(), "missing.xml", &bytes));
    EXPECT_FALSE(uikit::ReadZipEntry(zip.data(), 0, "skin.xml", &bytes));
    EXPECT_FALSE(uikit::ReadZipEntry(zip.data(), zip.size() / 2, "skin.xml", &bytes)) << "cut archive";
    const std::string garbage(4096, 'x');
    EXPECT_FALSE(uikit::ReadZipEntry(garbage.data(), garbage.size(), "skin.xml", &bytes));
    // A damaged entry fails its check instead of handing out wrong bytes.
    std::string damaged = zip;
    const size_t at = damaged.find("messagebox.xml");
    ASSERT_NE(at, std::string::npos);
    // The name is 14 characters long, so the flipped bytes start 46 bytes behind it. The name
    // itself stays whole and the entry can still be found.
    for (size_t i = at + 60; i < at + 120 && i < damaged.size(); ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    EXPECT_FALSE(uikit::ReadZipEntry(damaged.data(), damaged.size(), "messagebox.xml", &bytes));
    // The string was set before the first of the five failing reads above, so this one check shows
    // that none of them touched it.
    EXPECT_EQ(bytes, "kept");

    uikit::SetResourceZip(zip.data(), zip.size());
    EXPECT_TRUE(uikit::ReadResourceFile(L"mask.xml", &bytes));
    EXPECT_FALSE(uikit::ReadResourceFile(L"..\\mask.xml", &bytes));
    EXPECT_FALSE(uikit::ReadResourceFile(L"", &bytes));
    uikit::SetResourceFolder(Utf8ToWide(PYM_SKIN_SOURCE_DIR));
    EXPECT_TRUE(uikit::ReadResourceFile(L"mask.xml", &bytes));
    EXPECT_FALSE(uikit::ReadResourceFile(L"..\\skins\\mask.xml", &bytes)) << "no way out of the folder";
    // An empty folder leaves no source at all, not the archive set earlier. The archive's bytes
    // belong to this test and are gone after it.
    uikit::SetResourceFolder(std::wstring());
    EXPECT_FALSE(uikit::ReadResourceFile(L"mask.xml", &bytes));
}

}  // namespace
