// Installer argument lines, byte for byte, and the install folders behind
// them; the host-info file of a forked copy.
#include "installer/install_para.h"

#include <gtest/gtest.h>

#include "installer/testing/mgr_test_support.h"
#include "tools/fakes/installer_command_line.h"

namespace {

using mgr_test::Contains;
using mgr_test::MgrTest;
using mgr_test::ProductXml;
using mgr_test::TaskOf;

const std::wstring kTemp = mgr_test::kTemp;

TEST(InstallLines, Golden) {
    InstallLineValues v;
    v.lang = L"DEU";
    v.temp = kTemp;
    v.id = 1021;
    v.hwnd = 0x1A2B;
    v.dir = L"C:\\Program Files\\Brantivo\\Salvadex\\";
    v.scene = L"sdx_home";
    v.arg = L"TKN-42";
    v.clip = L"SDXKEY-9f3b2c";
    EXPECT_EQ(
        ProductInstallLine(v),
        L"/VERYSILENT /NOPAGE /LANG=DEU /LOG=\"C:\\Users\\ana\\AppData\\Local\\Temp\\PYM-1021.log\" "
        L"/installpath: \"C:\\Program Files\\Brantivo\\Salvadex\\\" /DIR=\"C:\\Program Files\\Brantivo\\Salvadex\\\" "
        L"/PYMWIN=1A2B /PID=1021 /SCENE_CODE=sdx_home /TOKEN_PRODUCTINSTALL_ARG=TKN-42 SDXKEY-9f3b2c");
    v.notRun = true;
    v.scene.clear();
    v.arg.clear();
    v.clip.clear();
    v.dir.clear();
    EXPECT_EQ(ProductInstallLine(v),
              L"/VERYSILENT /NOPAGE /LANG=DEU /LOG=\"C:\\Users\\ana\\AppData\\Local\\Temp\\PYM-1021.log\" "
              L"/installpath: \"\" /DIR=\"\" /PYMWIN=1A2B /PID=1021 /NOTRUN");

    InstallLineValues d;
    d.lang = L"ENG";
    d.temp = kTemp;
    d.id = 10819;
    d.hwnd = 0xFFFFFFFFu;
    EXPECT_EQ(DependentInstallLine(d),
              L"/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"" + kTemp + L"PYM-10819.log\" /PYMWIN=FFFFFFFF /PID=10819");
    d.withDir = true;
    d.dir = L"D:\\Apps\\Brantivo\\Mosaic Hub\\";
    d.arg = L"MH-1";
    d.notRun = true;
    d.hostInfoFile = kTemp + L"pym_fork_mhb_20260101120000.txt";
    EXPECT_EQ(DependentInstallLine(d),
              L"/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"" + kTemp +
                  L"PYM-10819.log\" /PYMWIN=FFFFFFFF /PID=10819 /installpath: \"D:\\Apps\\Brantivo\\Mosaic Hub\\\" "
                  L"/DIR=\"D:\\Apps\\Brantivo\\Mosaic Hub\\\" /TOKEN_PRODUCTINSTALL_ARG=MH-1 /NOTRUN "
                  L"/HOSTINFOPATH=\"" +
                  kTemp + L"pym_fork_mhb_20260101120000.txt\"");
    EXPECT_EQ(DotNetInstallLine(), L"/VERYSILENT /NOPAGE ");
}

TEST(InstallLines, ValuesThatWouldChangeTheLineAreLeftOut) {
    InstallLineValues v;
    v.lang = L"DE U";
    v.temp = kTemp;
    v.id = 7;
    v.dir = L"C:\\x\" /DIR=\"C:\\Windows";
    v.scene = L"a b";
    v.arg = L"x\"y";
    v.clip = L"K /S";
    EXPECT_EQ(ProductInstallLine(v), L"/VERYSILENT /NOPAGE /LANG= /LOG=\"" + kTemp +
                                         L"PYM-7.log\" /installpath: \"\" /DIR=\"\" /PYMWIN=0 /PID=7");
}

// The switches an installer reads from a line, by the installers' own rule
// (blanks end arguments outside quotes, quotes only switch quoting).
std::vector<std::wstring> SwitchesOf(const std::wstring& line) {
    std::vector<std::wstring> arguments = SplitInstallerCommandLine(L"setup.exe " + line);
    arguments.erase(arguments.begin());  // the program's name
    const InstallerArguments read = ReadInstallerSwitches(arguments);
    std::vector<std::wstring> out;
    for (const InstallerSwitch& s : read.switches) out.push_back(s.name + (s.hasValue ? L"=" + s.value : L""));
    for (const std::wstring& other : read.others) out.push_back(L"+" + other);
    return out;
}

TEST(InstallLines, InstallersReadEveryPartAndNoMore) {
    InstallLineValues v;
    v.lang = L"DEU";
    v.temp = L"C:\\Users\\Ana Maria\\AppData\\Local\\Temp\\";
    v.id = 1021;
    v.hwnd = 0x1A2B;
    v.dir = L"C:\\Program Files (x86)\\Brantivo\\Salvadex\\";
    v.scene = L"sdx_home";
    v.arg = L"TKN-42";
    v.clip = L"SDXKEY-9f3b2c";
    const std::wstring log = L"LOG=C:\\Users\\Ana Maria\\AppData\\Local\\Temp\\PYM-1021.log";
    EXPECT_EQ(
        SwitchesOf(ProductInstallLine(v)),
        std::vector<std::wstring>({L"VERYSILENT", L"NOPAGE", L"LANG=DEU", log,
                                   L"INSTALLPATH=C:\\Program Files (x86)\\Brantivo\\Salvadex\\",
                                   L"DIR=C:\\Program Files (x86)\\Brantivo\\Salvadex\\", L"PYMWIN=1A2B", L"PID=1021",
                                   L"SCENE_CODE=sdx_home", L"TOKEN_PRODUCTINSTALL_ARG=TKN-42", L"+SDXKEY-9f3b2c"}));
    // Values that would have added switches or moved the folder add nothing.
    v.dir = L"C:\\x\" /DIR=\"C:\\Windows";
    v.scene = L"a /NOTRUN";
    v.arg = L"x\" /S \"";
    v.clip = L"K /HOSTINFOPATH=C:\\evil";
    EXPECT_EQ(SwitchesOf(ProductInstallLine(v)),
              std::vector<std::wstring>(
                  {L"VERYSILENT", L"NOPAGE", L"LANG=DEU", log, L"INSTALLPATH=", L"DIR=", L"PYMWIN=1A2B", L"PID=1021"}));
}

TEST(HostInfo, TextAndBytes) {
    const std::wstring text = HostInfoText(L"123", L"1.2.3.4", L"3.0.5.10", L"DEU");
    EXPECT_EQ(
        text,
        L"{\"product_id\":\"123\",\"prodcutver\":\"1.2.3.4\",\"pymversion\":\"3.0.5.10\",\"selectlang\":\"DEU\"}");
    EXPECT_EQ(Utf16LeBytes(L"{\"a\xE7"), std::string("{\0\"\0a\0\xE7\0", 8));
    EXPECT_EQ(HostInfoText(L"1", L"\"x\":\"y", L"", L""),
              L"{\"product_id\":\"1\",\"prodcutver\":\"\\\"x\\\":\\\"y\",\"pymversion\":\"\",\"selectlang\":\"\"}");
}

class InstallParaTest : public MgrTest {
protected:
    std::unique_ptr<PymMgr> Built(const std::string& productXml, const std::wstring& installPath,
                                  const std::wstring& lang = L"DEU", bool fork = false) {
        std::unique_ptr<PymMgr> mgr = MakeMgr();
        mgr->SetFork(fork);
        EXPECT_TRUE(mgr->LoadLocalXmlFrom(productXml));
        mgr->PrepareDown();
        mgr->SetMainWindow(0x1A2B);
        mgr->SetInstallPath(installPath);
        mgr->BuildInstallPara(lang);
        return mgr;
    }
    std::wstring Head(int id, const std::wstring& lang = L"DEU") const {
        return L"/VERYSILENT /NOPAGE /LANG=" + lang + L" /LOG=\"" + kTemp + L"PYM-" + std::to_wstring(id) + L".log\"";
    }
};

TEST_F(InstallParaTest, ProductIsTheStartupProduct) {
    const auto mgr = Built(ProductXml(Base(), "valid"), L"");
    const std::wstring folder = L"C:\\Program Files\\Brantivo\\Salvadex\\";  // the default root: no chosen folder
    const Task product = TaskOf(*mgr, 1021);
    EXPECT_EQ(product.wstrInstallPara, Head(1021) + L" /installpath: \"" + folder + L"\" /DIR=\"" + folder +
                                           L"\" /PYMWIN=1A2B /PID=1021 /SCENE_CODE=sdx_home");
    EXPECT_EQ(product.wstrInstallFolder, folder);
    EXPECT_EQ(product.wstrInstalledExe, folder + L"Salvadex.exe");
    EXPECT_EQ(TaskOf(*mgr, 2201).wstrInstallPara,
              Head(2201) + L" /PYMWIN=1A2B /PID=2201 /TOKEN_PRODUCTINSTALL_ARG=SNAP-7f3a");
    EXPECT_EQ(TaskOf(*mgr, 2201).wstrInstallFolder, L"");
    EXPECT_EQ(TaskOf(*mgr, 2202).wstrInstallPara, Head(2202) + L" /PYMWIN=1A2B /PID=2202");
    EXPECT_EQ(TaskOf(*mgr, DotNetTaskId).wstrInstallPara, L"/VERYSILENT /NOPAGE ");
    EXPECT_EQ(stats.GetString("token"), "SNAP-7f3a");
    EXPECT_EQ(stats.GetInstallLogPath(), kTemp + L"PYM-1021.log");
    EXPECT_TRUE(Contains(log.Text(), "[INFO] BuildInstallPara, product startup=[1]."));
    EXPECT_TRUE(Contains(log.Text(), "[INFO] BuildInstallPara dependent arg."));
}

TEST_F(InstallParaTest, DependentStartupProductAndTheChosenFolder) {
    machine.folders.insert(L"D:\\Apps\\");
    const auto mgr = Built(ProductXml(Base(), "valid", "<StartupProduct>2201</StartupProduct>"), L"D:\\Apps\\");
    const std::wstring folder = L"D:\\Apps\\Brantivo\\Brantivo Snapshot\\";
    const Task snapshot = TaskOf(*mgr, 2201);
    EXPECT_TRUE(snapshot.bStartup);
    EXPECT_EQ(snapshot.wstrInstallPara, Head(2201) + L" /PYMWIN=1A2B /PID=2201 /installpath: \"" + folder +
                                            L"\" /DIR=\"" + folder + L"\" /TOKEN_PRODUCTINSTALL_ARG=SNAP-7f3a");
    EXPECT_EQ(snapshot.wstrInstalledExe, folder + L"snapshot.exe");
    const Task product = TaskOf(*mgr, 1021);
    EXPECT_FALSE(product.bStartup);
    EXPECT_EQ(product.wstrInstallFolder, folder);
    EXPECT_EQ(product.wstrInstalledExe, folder + L"Salvadex.exe");
}

TEST_F(InstallParaTest, NoStartupProductGivesTwoEmptyQuotedFolders) {
    const auto mgr = Built(ProductXml(Base(), "valid", "<StartupProduct>4444</StartupProduct>"), L"D:\\Apps\\");
    EXPECT_EQ(TaskOf(*mgr, 1021).wstrInstallPara,
              Head(1021) + L" /installpath: \"\" /DIR=\"\" /PYMWIN=1A2B /PID=1021 /SCENE_CODE=sdx_home");
    EXPECT_EQ(TaskOf(*mgr, 1021).wstrInstalledExe, L"Salvadex.exe");
}

TEST_F(InstallParaTest, ForkedCopyHandsTheSiblingItsHostInfo) {
    const auto mgr = MakeMgr();
    mgr->SetFork(true);
    ASSERT_TRUE(mgr->LoadLocalXmlFrom(ProductXml(Base(), "valid")));
    mgr->SetSelectLang(L"Deutsch");
    mgr->SetHostVersion(L"3.2.1.5");
    mgr->PrepareDown();
    mgr->SetMainWindow(0x1A2B);
    mgr->BuildInstallPara(L"DEU");
    const Task sibling = TaskOf(*mgr, SiblingProductId);
    const std::wstring line = sibling.wstrInstallPara;
    const std::wstring head = Head(10819) + L" /PYMWIN=1A2B /PID=10819 /NOTRUN /HOSTINFOPATH=\"";
    ASSERT_EQ(line.rfind(head, 0), 0u) << LogText(line);
    ASSERT_EQ(line.back(), L'"');
    const std::wstring path = line.substr(head.size(), line.size() - head.size() - 1);
    // The temporary folder, "pym_fork_mhb_", the local time in 14 digits, ".txt".
    EXPECT_EQ(path.rfind(kTemp + L"pym_fork_mhb_", 0), 0u) << LogText(path);
    EXPECT_EQ(path.size(), kTemp.size() + 13 + 14 + 4) << LogText(path);
    EXPECT_EQ(path.substr(path.size() - 4), L".txt");
    EXPECT_EQ(machine.FileBytes(path),
              Utf16LeBytes(L"{\"product_id\":\"1021\",\"prodcutver\":\"3.2.1.5\",\"pymversion\":\"3.1.4.27\","
                           L"\"selectlang\":\"Deutsch\"}"));
}

TEST_F(InstallParaTest, RefusedFolderAndLanguage) {
    const auto mgr = Built(ProductXml(Base(), "valid"), L"D:\\x\" /Q \"\\", L"EN G");
    const std::wstring folder = L"C:\\Program Files\\Brantivo\\Salvadex\\";
    EXPECT_EQ(TaskOf(*mgr, 1021).wstrInstallPara, Head(1021, L"ENG") + L" /installpath: \"" + folder + L"\" /DIR=\"" +
                                                      folder + L"\" /PYMWIN=1A2B /PID=1021 /SCENE_CODE=sdx_home");
    EXPECT_TRUE(Contains(log.Text(), "[WARN] BuildInstallPara, install path=[D:\\x\" /Q \"\\] refused."));
    EXPECT_TRUE(Contains(log.Text(), "[WARN] BuildInstallPara, language code=[EN G] refused."));
}

}  // namespace
