// The UI texts as the program carries them (resource "XML" 131), and the
// user's locale as Windows reports it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/lang_mgr.h"
#include "foundation/xml_cursor.h"

namespace {

// Every item of the resource, in order, written here on its own.
const std::vector<std::pair<std::wstring, std::wstring>> kUiTexts = {
    {L"errmsg_md5", L"File download or verify failed, please download the setup file again!"},
    {L"errmsg_disk", L"Do not have enough space. %s installed failed. Please release more space and retry."},
    {L"errmsg_connect", L"Network error, please check and retry."},
    {L"errmsg_downfailed",
     L"Sorry! Failed to download %s. Please make sure that the network connection is normal and download again."},
    {L"errmsg_install", L"%s install failed, please retry."},
    {L"errmsg_pathnoexist", L"Invalid path, please re-select."},
    {L"tipmsg_installed",
     L"You have already installed our software on this device, and this installation will probably cover it. Are you "
     L"sure to continue?"},
    {L"tipmsg_licenseaccept",
     L"Are you sure to refuse the Privacy Policy & License Agreement? If so, the installation will be stopped."},
    {L"tipmsg_close", L"Are you sure to cancel the process? If so, the installation will be stopped."},
    {L"tipmsg_close2", L"%s installed successfully. Are you sure to close the Checkup feature?"},
    {L"tipmsg_webdown",
     L"Due to possible network issues blocking the installation, the system will now redirect you to a new page that "
     L"will download the full installer for you."},
    {L"TrayMenuTxt", L"Exit"},
    {L"TrayIconTip1", L"%s is waiting......"},
    {L"TrayIconTip2", L"%s is still installing,%d%s finished."},
    {L"TrayIconTip3", L"%s download is finished,please start to experience products."},
    {L"SelectFolderTip", L"Please select the save path."},
    {L"Btn_Install", L"Install"},
    {L"Btn_Run", L"Start Now"},
    {L"Btn_Privacy", L"Policy"},
    {L"Btn_License", L"EULA"},
    {L"Btn_Modify", L"Installation settings"},
    {L"Lbl_InstallFolder", L"Installation folder:"},
    {L"Lbl_JoinUserExp", L"Agreed to participate in Customer Experience Improvement Program"},
    {L"Btn_Minimal", L"Hide"},
    {L"Btn_Close", L"Close"},
    {L"Lbl_ProgressTip", L"Installing\u2026Click \"Hide\" to minimize the program (%d%s finished.)"},
    {L"Lbl_selectlang", L"Please select a language:"},
    {L"Lbl_offlineInstaller", L"Offline installer is saved in:"},
    {L"Lbl_CheckWarn", L"Please accept the above terms to continue, or quit installation"},
    {L"Lbl_Check", L"By clicking \"Install\", you agree to the "},
    {L"Lbl_Install_Mhb", L"{f 1}{c #7a7b7f}Agree to install Brantivo Mosaic Hub{/c}{/f}"},
    {L"tipmsg_adminpath",
     L"To avoid system permission issues, choose a different installation path, or use the default path."},
    {L"install_wizard", L"Installation wizard"},
    {L"install_failed", L"Installation error"},
    {L"if_install_failed_tip", L"If you encounter problems during installation, you can try the following:"},
    {L"check_network", L"1. Check whether the network connection is normal"},
    {L"check_disk", L"2. Clean up disk storage space"},
    {L"retry", L"again"},
    {L"download_pkg", L"3. Download the installation program"},
    {L"report_contact_tip",
     L"If the problems cannot be resolved, please leave your contact information and send an error report."},
    {L"contact_tip", L"Contact information (email/mobile number)"},
    {L"remark_tip", L"Problem description (optional)"},
    {L"get_help", L"Get help"},
    {L"send_error_report", L"Send an error report"},
    {L"reported_tip", L"Sent. Thank you for your feedback."},
    {L"information", L"Reminder"},
    {L"error", L"Error"},
    {L"warning", L"Warning"},
    {L"ok", L"OK"},
    {L"cancel", L"Cancel"},
    {L"install_error", L"Install Error"},
    {L"not_enough_disk_space", L"There is not enough disk space avaliable to install the product."},
    {L"change_install_location", L"Change install Location"},
    {L"downloading_tip", L"Downloading, please wait..."},
    {L"installing_tip", L"Installing, please wait..."},
    {L"agree_by_download", L"{f 1}{c #7a7b7f}By downloading, You agree to the {/c}{/f}"},
    {L"confirm_stop_download?", L"Downloading, confirm to stop downloading?"},
    {L"cannot_stop_install", L"Installation process cannot be interrupted"},
    {L"cannot_set_installation_path", L"Unable to set path during installation."},
    {L"yes", L"Yes"},
    {L"no", L"No"},
    {L"clean_disk", L"Clean Disk"},
    {L"change_dir_or_clean_disk", L"Please change install location or clean the disk."},
    {L"unavailable_dir_tip",
     L"The installation folder you have choosed is unavailable. Please change and continue installing."},
    {L"product_is_running_tip", L"%s is currently running. Please close the software before installation."},
    {L"wait_for_time_tip", L"(It is expected to wait for %02dm %02ds.)"},
    {L"continue_to_install", L"Continue to install"},
    {L"give_up", L"Give up"},
    {L"not_support_x86",
     L"This product cannot be installed on 32-bit systems. Please use a 64-bit system to download and install the "
     L"product. Thank you for your support!"},
    {L"please_input_email", L"Please enter your e-mail address."},
    {L"please_input_correct_email", L"Please enter a correct e-mail address."},
    {L"email_long_than_50", L"E-mail length should be less than 50 characters."},
    {L"email_address", L"Email address"},
    {L"redeem_tip",
     L"An account will be automatically created for you if you do not have one registered. The account password will "
     L"be sent to you by email."},
    {L"redeem_tip_not_again", L"You have already claimed free member benefits and cannot participate again!"},
    {L"redeem_tip_fail", L"Failed to obtain free member benefits, please contact customer service!"},
    {L"new_download_time_tip", L"Downloading (%02dm%02ds left)"},
    {L"new_install_time_tip", L"Installing (%02dm%02ds left)"},
    {L"privacy_wnd_title", L"User Agreement and Privacy Policy"},
    {L"privacy_wnd_tip", L"To protect your interests and rights, please read and agree to the Brantivo"},
    {L"privacy_wnd_privacy", L"Privacy Policy"},
    {L"privacy_wnd_and", L"and"},
    {L"privacy_wnd_eula", L"License Agreement"},
    {L"privacy_wnd_agree_install", L"Agree and install"},
    {L"privacy_wnd_not_agree", L"Do not agree"},
    {L"main_privacy_tip", L"I have read and agree to the Brantivo"},
    {L"privacy_wnd_tip_tail", L""},
    {L"main_privacy_tip_tail", L""},
};

// The items of the resource in document order, read without LangMgr.
std::vector<std::pair<std::wstring, std::wstring>> ResourceItems(const std::string& bytes) {
    std::vector<std::pair<std::wstring, std::wstring>> items;
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (length <= 0) return items;
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), &text[0], length);
    XmlCursor xml;
    if (!xml.SetDoc(text) || !xml.FindElem(L"Lang") || !xml.IntoElem()) return items;
    while (xml.FindElem()) {
        items.emplace_back(xml.GetTagName() == L"item" ? xml.GetAttrib(L"name") : L"<" + xml.GetTagName() + L">",
                           xml.GetData());
    }
    return items;
}

}  // namespace

TEST(LangMgrResource, HoldsTheUiTextsInOrder) {
    ASSERT_EQ(kUiTexts.size(), 88u);
    std::string bytes;
    ASSERT_TRUE(LoadUiTextsResource(&bytes));
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");                 // no byte-order mark
    EXPECT_NE(bytes.find("Policy & License"), std::string::npos);  // the bare ampersand as stored

    const auto items = ResourceItems(bytes);
    ASSERT_EQ(items.size(), kUiTexts.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].first, kUiTexts[i].first) << i;
        EXPECT_EQ(items[i].second, kUiTexts[i].second) << kUiTexts[i].first;
    }
}

TEST(LangMgrResource, LoadsEveryText) {
    LangMgr lang;
    ASSERT_TRUE(lang.loadLangXML(L"brantivo"));
    for (const auto& item : kUiTexts) {
        EXPECT_EQ(lang.GetStringOrEmpty(item.first), item.second) << item.first;
        EXPECT_EQ(lang.GetString(item.first), item.second.empty() ? item.first : item.second) << item.first;
    }
    EXPECT_EQ(lang.GetStringOrEmpty(L"no_such_text"), L"");
}

TEST(LangMgrResource, BrandTakesTheMakersPlace) {
    struct Case {
        std::wstring brand;
        std::wstring privacyTip;
        std::wstring mosaicHub;
    };
    const std::vector<Case> cases = {
        {L"Brantivo", L"I have read and agree to the Brantivo",
         L"{f 1}{c #7a7b7f}Agree to install Brantivo Mosaic Hub{/c}{/f}"},
        {L"Acme", L"I have read and agree to the Acme", L"{f 1}{c #7a7b7f}Agree to install Acme Mosaic Hub{/c}{/f}"},
        {L"", L"I have read and agree to the ", L"{f 1}{c #7a7b7f}Agree to install  Mosaic Hub{/c}{/f}"},
    };
    for (const auto& c : cases) {
        LangMgr lang;
        ASSERT_TRUE(lang.loadLangXML(c.brand));
        EXPECT_EQ(lang.GetString(L"main_privacy_tip"), c.privacyTip) << c.brand;
        EXPECT_EQ(lang.GetString(L"Lbl_Install_Mhb"), c.mosaicHub) << c.brand;
        EXPECT_EQ(lang.GetString(L"Btn_Install"), L"Install") << c.brand;
    }
}

TEST(LangMgrLocale, FollowsTheUserLocale) {
    const LocaleIds machine = MachineLocaleIds();
    EXPECT_EQ(machine.systemDefault, GetSystemDefaultLCID());
    EXPECT_EQ(machine.userDefault, GetUserDefaultLCID());
    const int row = FindLocaleRow(machine.userDefault);
    size_t count = 0;
    const std::wstring expected = row < 0 ? L"English" : LocaleTable(&count)[row].name;
    LangMgr lang;
    EXPECT_EQ(lang.GetCurLang(), expected);
    EXPECT_EQ(lang.InitLangCode(), row >= 0);
}

// Run by its own ctest entry with LC_ALL=de_DE.UTF-8, which Wine turns into
// the user locale 0x0407; in a run without it the locale is whatever the
// session has, so the case is off there.
TEST(LangMgrLocale, DISABLED_GermanSessionGivesDeutsch) {
    EXPECT_EQ(GetUserDefaultLCID(), 0x0407u);
    LangMgr lang;
    EXPECT_EQ(lang.GetCurLang(), L"Deutsch");
    EXPECT_EQ(lang.GetLangCode(lang.GetCurLang()), L"DEU");
}
