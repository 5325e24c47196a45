// The probe under Wine: its account of every drawn text (the text as drawn,
// its size in the control's font under Wine's fonts, the room it has and
// whether it fits) over the main window's skin, and the pipe that one
// process keeps to itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "foundation/path.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "uikit/controls.h"
#include "uikit/probe/probe.h"
#include "uikit/skin_window.h"
#include "uikit/window_test_util.h"

namespace {

using nlohmann::json;
using uikit_test::PumpUntil;
using uikit_test::SkinWindow;

// The controls of the window of `className` in the probe's dump, by name
// (the dump is read on another thread while this one answers its calls).
std::map<std::string, json> DumpedControls(const std::string& className) {
    std::string dump;
    std::thread reader([&] { dump = uikit_probe::HandleCommand("dump"); });
    PumpUntil([&] { return !dump.empty(); });
    reader.join();
    const json parsed = json::parse(dump);
    std::map<std::string, json> byName;
    for (const json& w : parsed["windows"]) {
        if (w.value("class", "") != className) continue;
        for (const json& c : w["controls"]) byName[c.value("name", "")] = c;
    }
    return byName;
}

struct ProbeText : testing::Test {
    static void SetUpTestSuite() {
        uikit::InitKit(GetModuleHandleW(nullptr));
        ASSERT_TRUE(uikit::LoadSkinArchive(GetModuleHandleW(nullptr), 133));
        ASSERT_TRUE(uikit_probe::StartProbe());
    }
    void SetUp() override {
        ASSERT_NE(window.Create(nullptr, L"texts", 0x80B, 0, 0, 0, 500, 400), nullptr);
        window.ShowWindow(true, false);
    }
    uikit::Control* Find(const wchar_t* name) {
        uikit::Control* control = window.FindControl(name);
        EXPECT_NE(control, nullptr) << WideToUtf8(name);
        return control;
    }
    SkinWindow window{L"pym_test_texts", L"skin.xml"};
};

TEST_F(ProbeText, SaysWhatEachTextTakesAndWhetherItFits) {
    struct Case {
        const wchar_t* control;
        std::wstring text;
        bool fits;
    };
    const std::wstring contact =
        L"If the problems cannot be resolved, please leave your contact information and send an error report.";
    const Case cases[] = {
        {L"lbl_progress_value", L"42%", true},
        {L"lbl_progress_value", L"42% of everything there is", false},  // one line, 42 wide
        {L"lbl_tip1", L"Short enough", true},
        {L"lbl_contact", L"Two words", true},
        {L"lbl_contact", contact + L" " + contact + L" " + contact, false},  // wrapped, taller than 28
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.control) + ": " + WideToUtf8(c.text));
        uikit::Control* control = Find(c.control);
        ASSERT_NE(control, nullptr);
        control->GetParent()->SetVisible(true);
        control->SetText(c.text);
        const json fit = DumpedControls("pym_test_texts")[WideToUtf8(c.control)]["textFit"];
        ASSERT_TRUE(fit.is_object()) << DumpedControls("pym_test_texts")[WideToUtf8(c.control)].dump();
        EXPECT_EQ(fit.value("drawn", ""), WideToUtf8(c.text));
        EXPECT_EQ(fit.value("fits", !c.fits), c.fits) << fit.dump();
        const json& size = fit["size"];
        const json& box = fit["box"];
        EXPECT_GT(size[0].get<int>(), 0);
        EXPECT_GT(size[1].get<int>(), 0);
        if (fit.value("wrap", false)) {
            EXPECT_LE(size[0].get<int>(), box[2].get<int>() - box[0].get<int>()) << "wrapped to the box's width";
        }
    }
}

TEST_F(ProbeText, TakesTheTextAsDrawn) {
    // Markup is left out and its font taken; an empty edit draws its
    // placeholder; a text with nothing to draw has no account.
    auto* offer = static_cast<uikit::Label*>(Find(L"cbx_ext_install"));
    ASSERT_TRUE(offer->ShowsHtml());
    offer->SetVisible(true);
    offer->SetText(L"{f 7}Mosaic Hub{/f} too");
    auto* contact = static_cast<uikit::EditControl*>(Find(L"edit_contact"));
    contact->SetText(L"");
    contact->SetPromptText(L"Contact information");
    Find(L"lbl_progress_tip")->SetText(L"");
    std::map<std::string, json> controls = DumpedControls("pym_test_texts");
    EXPECT_EQ(controls["cbx_ext_install"]["textFit"].value("drawn", ""), "Mosaic Hub too");
    EXPECT_EQ(controls["cbx_ext_install"]["textFit"].value("font", 0), 7);
    EXPECT_EQ(controls["edit_contact"]["textFit"].value("drawn", ""), "Contact information");
    EXPECT_FALSE(controls["lbl_progress_tip"].contains("textFit"));
}

TEST_F(ProbeText, RoomEndsWhereTheWindowEnds) {
    // The install-folder row lies below the 400 pixels of the collapsed
    // first page: shown in the tree, it has no room on the screen.
    uikit::Control* label = Find(L"lbl_install_dir");
    label->SetVisible(true);
    label->SetText(L"Folder:");
    const json fit = DumpedControls("pym_test_texts")["lbl_install_dir"]["textFit"];
    EXPECT_FALSE(fit.value("fits", true)) << fit.dump();
    EXPECT_EQ(fit["room"][1].get<int>(), fit["room"][3].get<int>()) << fit.dump();
}

// The skin as it stands, before the window sets its texts: every shown
// placeholder fits where the skin puts it.
TEST_F(ProbeText, TheSkinsOwnTextsFit) {
    for (const auto& entry : DumpedControls("pym_test_texts")) {
        const json& c = entry.second;
        if (!c.value("shown", false) || !c.contains("textFit")) continue;
        EXPECT_TRUE(c["textFit"].value("fits", false)) << entry.first << " " << c["textFit"].dump();
    }
}

// The first page's settings link, right-aligned, ends before its arrow.
TEST_F(ProbeText, SettingsLinkEndsBeforeItsArrow) {
    Find(L"btn_settings")->SetText(L"Installation settings");
    std::map<std::string, json> controls = DumpedControls("pym_test_texts");
    const json fit = controls["btn_settings"]["textFit"];
    EXPECT_TRUE(fit.value("fits", false)) << fit.dump();
    EXPECT_LE(fit["ink"][2].get<int>(), controls["btn_downIcon"]["rect"][0].get<int>()) << fit.dump();
}

// A second process given the same probe name (a forked copy inherits the
// variable) gets a name of its own; the first keeps answering.
TEST(ProbePipe, OneProcessKeepsItsName) {
    ASSERT_TRUE(uikit_probe::StartProbe());
    const std::wstring name = uikit_probe::ProbePipeName();
    ASSERT_FALSE(name.empty());
    HANDLE second = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    EXPECT_EQ(second, INVALID_HANDLE_VALUE) << "the name is taken";
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    // Twice in a row through the pipe: the one instance is served again.
    for (int i = 0; i < 2; ++i) {
        HANDLE client = INVALID_HANDLE_VALUE;
        for (int tries = 0; tries < 50 && client == INVALID_HANDLE_VALUE; ++tries) {
            client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (client == INVALID_HANDLE_VALUE) WaitNamedPipeW(name.c_str(), 100);
        }
        ASSERT_NE(client, INVALID_HANDLE_VALUE) << i;
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(client, "ping\n", 5, &n, nullptr));
        char reply[16] = {};
        ASSERT_TRUE(ReadFile(client, reply, sizeof(reply) - 1, &n, nullptr));
        EXPECT_EQ(std::string(reply, n), "pong\n");
        CloseHandle(client);
    }
}

}  // namespace
