// The main window's decisions natively: the progress arithmetic, the close
// table, the extendable area, the agreement line, the language list and the
// bounds on the installers' messages.
#include "app/window_rules.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pym_window {
namespace {

// The share of 17 comes from 0.5 x 50 x 70 / 100 = 17.5, and 69 from 999 x 70 / 1000 = 69.93; both
// show that the fraction is cut, not rounded.
TEST(DownloadShareTest, SumsGiveTheDownloadPartOfTheBar) {
    struct Case {
        int64_t total, downloaded;
        int tasks, started;
        bool shown;
        int share;
    };
    const Case cases[] = {
        {0, 0, 1, 1, false, 0},       // no size yet
        {100, 50, 0, 0, false, 0},    // no task
        {100, 50, 2, 1, true, 17},    // half of one of two started tasks
        {100, 100, 3, 3, true, 70},   // everything in
        {1000, 999, 1, 1, true, 69},  // truncated
        {100, 200, 1, 1, true, 70},   // a sum past the size stays at 70
    };
    for (const Case& c : cases) {
        // 999 lies outside 0 to 70, so a call that returned true without writing the share would
        // be noticed.
        uint16_t share = 999;
        EXPECT_EQ(DownloadShare(c.total, c.downloaded, c.tasks, c.started, &share), c.shown);
        // A false result leaves the share unwritten, so there is no number to compare in those
        // rows.
        if (c.shown) {
            EXPECT_EQ(share, c.share) << c.total << " " << c.downloaded;
        }
    }
}

// A limit of 240 seconds adds 30 / 240 = 0.125 a tick, which a float holds exactly; the sums below
// therefore carry no rounding error.
TEST(ProgressMeterTest, CreepsWhileTheInstallersRunAndStopsAt98) {
    ProgressMeter meter;
    ProgressView v = meter.Tick(70, false, 240, 0, 0);
    EXPECT_EQ(v.overall, 70);  // 70.125
    // Seven more ticks make eight in all, the first count at which the creep reaches a whole
    // percent.
    for (int i = 0; i < 7; ++i) v = meter.Tick(70, false, 240, 0, 0);
    EXPECT_EQ(v.overall, 71);  // 8 x 0.125
    // The cap of 28 needs 224 ticks; 408 in all go well past it, so 98 shows the cap and not a
    // chance stop.
    for (int i = 0; i < 400; ++i) v = meter.Tick(70, false, 240, 0, 0);
    EXPECT_EQ(v.overall, 98);
    EXPECT_EQ(v.bar, 98);
}

// Without the open box the ten ticks would add 2.5 to the 0.25 already there, and overall would
// read 72 instead of 70.
TEST(ProgressMeterTest, AnOpenBoxHoldsTheCreep) {
    ProgressMeter meter;
    meter.Tick(70, false, 120, 0, 0);  // 70.25
    ProgressView v;
    for (int i = 0; i < 10; ++i) v = meter.Tick(70, true, 120, 0, 0);
    EXPECT_EQ(v.overall, 70);
}

// Three meters are used because each part needs its own history: a bar at 40, one at the creep's
// cap and one at exactly 90.
TEST(ProgressMeterTest, TheBarNeverGoesBack) {
    ProgressMeter meter;
    EXPECT_EQ(meter.Tick(40, false, 240, 0, 0).bar, 40);
    // A share that drops (a restarted download) leaves the bar where it was.
    ProgressView v = meter.Tick(10, false, 240, 0, 0);
    // overall follows the current share down, while the bar and the label both come from the
    // highest value so far.
    EXPECT_EQ(v.overall, 10);
    EXPECT_EQ(v.bar, 40);
    EXPECT_EQ(v.percentText, 40);
    // The installer's percent near the end raises the bar, and a later tick
    // below it does not lower it again.
    ProgressMeter late;
    for (int i = 0; i < 200; ++i) late.Tick(70, false, 120, 0, 0);  // creep at 28: 98
    // 50 / 10 + 90 = 95 goes to the label, but the bar keeps the larger 98 from the creep.
    v = late.Tick(70, false, 120, 50, 0);
    EXPECT_EQ(v.percentText, 95);
    EXPECT_EQ(v.bar, 98);
    ProgressMeter atNinety;
    for (int i = 0; i < 80; ++i) v = atNinety.Tick(70, false, 120, 0, 0);  // 70 + 80 x 0.25 = 90
    // An assertion that stops the test, because the installer's percent only counts from 90 on and
    // the next checks would mean nothing below it.
    ASSERT_EQ(v.overall, 90);
    v = atNinety.Tick(70, false, 120, 100, 0);
    EXPECT_EQ(v.percentText, 100);
    EXPECT_EQ(v.bar, 100);
    // With an installer percent of 0 the bar falls back on the stored highest value, 100, although
    // overall is still only 90.
    v = atNinety.Tick(70, false, 120, 0, 0);
    EXPECT_EQ(v.bar, 100);
}

TEST(ProgressMeterTest, TheEndOfTheInstallationFillsTheBar) {
    // Installers that end within seconds leave the creep near 70; the end of
    // the installation still shows a full bar, and no later tick lowers it.
    struct Case {
        int downPercent, ticks, installerPercent;
    };
    // The rows leave the bar at 70, 70, 95 and 35. In the second the installer's 60 is ignored
    // because overall is below 90; in the third 200 ticks add 25; in the last the share is too low
    // for any creep.
    const Case cases[] = {{70, 2, 0}, {70, 2, 60}, {70, 200, 50}, {35, 3, 0}};
    for (const Case& c : cases) {
        ProgressMeter meter;
        ProgressView v;
        for (int i = 0; i < c.ticks; ++i) v = meter.Tick(c.downPercent, false, 240, c.installerPercent, 0);
        // The bar must still be short of full here, or the checks after Finish would pass without
        // it having done anything.
        ASSERT_LT(v.bar, 100) << c.downPercent << " " << c.ticks;
        v = meter.Finish();
        EXPECT_EQ(v.bar, 100);
        EXPECT_EQ(v.percentText, 100);
        EXPECT_EQ(v.overall, 100);
        EXPECT_EQ(v.remainingSeconds, 0);
        EXPECT_EQ(meter.HighestShown(), 100);
        // The same input as before gives an overall far from 100 in some rows, so a full bar can
        // only come from the stored highest value.
        v = meter.Tick(c.downPercent, false, 240, c.installerPercent, 0);
        EXPECT_EQ(v.bar, 100) << c.downPercent << " " << c.ticks;
    }
}

// A share of 0 is raised to 1 by the lower bound in Tick, and the bar takes that same value.
TEST(ProgressMeterTest, AtLeastOnePercentIsShown) {
    ProgressMeter meter;
    const ProgressView v = meter.Tick(0, false, 240, 0, 0);
    EXPECT_EQ(v.overall, 1);
    EXPECT_FALSE(v.installing);
}

// The limits act on the estimate for the whole run, before the overall percent is applied. That is
// why the first row ends at 30 seconds, half of the raised 60, and the last at 0 although its size
// of 0 also gives 60.
TEST(RemainingSecondsTest, OneSecondPerThreeMebibytesWithinLimits) {
    struct Case {
        uint64_t size;
        int overall, seconds;
    };
    const Case cases[] = {
        {90ull << 20, 50, 30},    // q = 30, raised to 60
        {600ull << 20, 50, 100},  // q = 200
        {3ull << 30, 0, 300},     // q = 1024, lowered to 300
        {0, 100, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(RemainingSeconds(c.size, c.overall), c.seconds) << c.size;
}

// Each row gives the inputs first, then the expected decision. The Download page is where the ways
// of closing differ most: the system close and the tray's exit only hide the window, while a plain
// close ends the run with type 2.
TEST(DecideCloseTest, TheCloseTable) {
    struct Case {
        Page page;
        CloseWay way;
        bool installed;
        bool hideOnly, askFirst, openPages;
        int closeType;
        const char* event;
    };
    const Case cases[] = {
        {Page::Before, CloseWay::CloseButton, false, false, true, false, 3, "close"},
        {Page::Before, CloseWay::CloseButton, true, false, false, false, 3, "close"},
        {Page::After, CloseWay::CloseButton, false, false, false, true, 4, "end_close"},
        {Page::Failed, CloseWay::CloseButton, false, false, false, false, 9, "close_error_tips"},
        {Page::None, CloseWay::CloseButton, false, false, false, false, -1, nullptr},
        {Page::Before, CloseWay::SystemClose, false, false, false, false, 2, nullptr},
        {Page::After, CloseWay::SystemClose, false, false, false, false, 2, nullptr},
        {Page::Failed, CloseWay::SystemClose, false, false, false, false, 2, nullptr},
        {Page::Download, CloseWay::SystemClose, false, true, false, false, -1, nullptr},
        {Page::Download, CloseWay::TrayExit, false, true, false, false, -1, nullptr},
        {Page::Before, CloseWay::TrayExit, false, false, true, false, 1, nullptr},
        {Page::Before, CloseWay::TrayExit, true, false, false, false, 1, nullptr},
        {Page::After, CloseWay::TrayExit, false, false, false, true, 1, nullptr},
        {Page::Failed, CloseWay::TrayExit, false, false, false, false, 1, nullptr},
        {Page::Download, CloseWay::PlainClose, false, false, false, false, 2, nullptr},
        {Page::Before, CloseWay::PlainClose, false, false, false, false, 2, nullptr},
    };
    for (const Case& c : cases) {
        const CloseDecision d = DecideClose(c.page, c.way, c.installed);
        // Names the row in a failure message as page/way, each by its position in the enum,
        // counted from 0: 1/0 is Before with CloseButton.
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.page) << "/" << static_cast<int>(c.way));
        EXPECT_EQ(d.hideOnly, c.hideOnly);
        EXPECT_EQ(d.askFirst, c.askFirst);
        EXPECT_EQ(d.openPages, c.openPages);
        EXPECT_EQ(d.closeType, c.closeType);
        // A missing event is compared as an empty string, so both sides may be null.
        EXPECT_STREQ(d.event == nullptr ? "" : d.event, c.event == nullptr ? "" : c.event);
    }
}

TEST(ExtendAreaTest, ModesByHeight) {
    // The licence view twice: opened at 536, then collapsed.
    ExtendAreaStep s = ExtendArea(2, 400, 440, 0);
    EXPECT_TRUE(s.changeControls && s.license && s.navigate);
    EXPECT_EQ(s.height, 536);
    EXPECT_EQ(s.extendMode, 2);
    EXPECT_EQ(s.anchor, L"#license");
    s = ExtendArea(0, 536, 440, 2);
    EXPECT_TRUE(s.changeControls && s.downIcon && !s.license);
    EXPECT_EQ(s.height, 400);
    EXPECT_EQ(s.extendMode, 0);
    // The privacy link with the licence open only navigates.
    s = ExtendArea(3, 536, 440, 2);
    // Height 536 is already the licence height, so no controls change, yet the anchor and the mode
    // still move to the privacy policy.
    EXPECT_FALSE(s.changeControls);
    EXPECT_TRUE(s.navigate);
    EXPECT_EQ(s.anchor, L"#privacy");
    EXPECT_EQ(s.extendMode, 3);
    // The folder area from the licence view keeps the mode.
    s = ExtendArea(1, 536, 472, 2);
    // The target height is whatever settingsHeight says, here 472 rather than the 440 used above.
    EXPECT_TRUE(s.changeControls && s.folderControls && s.upIcon && !s.license);
    EXPECT_EQ(s.height, 472);
    EXPECT_EQ(s.extendMode, 2);
    // Nothing to do.
    EXPECT_FALSE(ExtendArea(1, 440, 440, 0).changeControls);
    // Already collapsed, so nothing is resized, but the mode still goes from 3 to 0.
    s = ExtendArea(0, 400, 440, 3);
    EXPECT_FALSE(s.changeControls);
    EXPECT_EQ(s.extendMode, 0);
    // A mode outside 0 to 3 returns the passed mode and asks for nothing.
    s = ExtendArea(7, 440, 440, 2);
    EXPECT_FALSE(s.changeControls || s.navigate);
    EXPECT_EQ(s.extendMode, 2);
}

TEST(AgreeLineTest, OneRowTwoRowsAndTheSplitAfterThePrivacyLink) {
    // One row at y 330, the check box at 331.
    AgreeLine l = LayoutAgreeLine({150, 16}, {80, 16}, {20, 16}, {100, 16}, {0, 0});
    // 150 + 80 + 20 + 100 + 36 = 386, below the row limit of 480, so second stays 0.
    EXPECT_EQ(l.total, 386);
    EXPECT_EQ(l.second, 0);
    EXPECT_FALSE(l.tailShown);
    EXPECT_EQ(l.check.y, 331);
    EXPECT_EQ(l.check.x, (600 - 386) / 2);
    EXPECT_EQ(l.agree.x, l.check.x + 21);
    EXPECT_EQ(l.privacy.x, l.agree.x + 150 + 5);
    EXPECT_EQ(l.eula.x, l.andText.x + 20 + 5);
    // The box is 2 wider than the measured 100.
    EXPECT_EQ(l.eula.cx, 102);
    // Two rows split after lbl_agree.
    l = LayoutAgreeLine({300, 16}, {100, 16}, {30, 16}, {120, 16}, {40, 16});
    EXPECT_TRUE(l.tailShown);
    // One row would need 300 + 100 + 30 + 120 + 36 + 45 = 631. The first row is then 300 + 21, the
    // check box with its gap; the 45 in the second is the tail of 40 and its gap.
    EXPECT_EQ(l.first, 321);
    EXPECT_EQ(l.second, 100 + 30 + 120 + 10 + 45);
    EXPECT_EQ(l.agree.y, 320);
    EXPECT_EQ(l.privacy.y, 340);
    EXPECT_EQ(l.privacy.x, (600 - l.second) / 2);
    EXPECT_EQ(l.tail.x, l.eula.x + 120 + 5);
    // The second row would be wider than 480: split after btn_privacy.
    l = LayoutAgreeLine({200, 16}, {200, 16}, {30, 16}, {250, 16}, {0, 0});
    // The texts after lbl_agree need 200 + 30 + 250 + 10 = 490, just over 480. With btn_privacy
    // moved up, the first row is 200 + 200 + 26 = 426 and the second 285.
    EXPECT_EQ(l.first, 426);
    EXPECT_EQ(l.second, 200 + 30 + 250 + 10 - 200 - 5);
    EXPECT_EQ(l.privacy.y, 320);
    EXPECT_EQ(l.andText.y, 340);
    EXPECT_EQ(l.andText.x, (600 - l.second) / 2);
}

// In the second row the current language is filtered out, so the first offered one replaces it. In
// the third only the selected one is missing: chosen stays Français and no item is selected.
// Klingon empties the list but is still chosen. The last row shows that empty pieces between
// commas don't become the choice.
TEST(FilterLanguagesTest, TheOfferedListFilters) {
    const std::vector<std::wstring> names = {L"English", L"Deutsch", L"Français", L"Español"};
    struct Case {
        const wchar_t *offered, *select, *current;
        std::vector<std::wstring> items;
        const wchar_t* chosen;
        bool changed;
        int removedIndex, selected;
    };
    const Case cases[] = {
        {L"", L"Deutsch", L"Deutsch", names, L"Deutsch", false, -1, 1},
        {L"English,Deutsch", L"Français", L"Français", {L"English", L"Deutsch"}, L"English", true, 2, 0},
        {L"English,Deutsch", L"Français", L"English", {L"English", L"Deutsch"}, L"Français", false, -1, -1},
        {L"Klingon", L"English", L"English", {}, L"Klingon", true, 0, -1},
        {L",Deutsch,,", L"Deutsch", L"English", {L"Deutsch"}, L"Deutsch", true, 0, 0},
    };
    for (const Case& c : cases) {
        const LanguageChoice r = FilterLanguages(names, c.offered, c.select, c.current);
        SCOPED_TRACE(testing::Message() << "offered " << c.offered);
        EXPECT_EQ(r.items, c.items);
        EXPECT_EQ(r.chosen, c.chosen);
        EXPECT_EQ(r.currentChanged, c.changed);
        // The index refers to the unfiltered names: Français is reported as 2 although only two
        // items remain.
        EXPECT_EQ(r.removedCurrentIndex, c.removedIndex);
        EXPECT_EQ(r.selected, c.selected);
    }
}

// Covers the percent's range, the decoding and length of a text, and the count of events, in that
// order.
TEST(InstallerMessagesTest, PercentAndEventTextsAreBounded) {
    int percent = -1;
    EXPECT_TRUE(InstallerPercent(0, &percent));
    EXPECT_EQ(percent, 0);
    EXPECT_TRUE(InstallerPercent(100, &percent));
    EXPECT_EQ(percent, 100);
    EXPECT_FALSE(InstallerPercent(101, &percent));
    // As an unsigned value -1 is the largest possible one, so the single upper check rejects it.
    EXPECT_FALSE(InstallerPercent(static_cast<uintptr_t>(-1), &percent));
    // Still the 100 accepted before: the two rejected calls wrote nothing.
    EXPECT_EQ(percent, 100);

    const uint16_t units[] = {'a', 'b', 0, 'c'};
    // The 'c' lies within the byte count but after the NUL, so it must not appear.
    EXPECT_EQ(CopyDataText(units, sizeof(units)), L"ab");
    EXPECT_EQ(CopyDataText(units, 3), L"a");  // an odd byte count: the half unit is not read
    EXPECT_EQ(CopyDataText(nullptr, 8), L"");
    // A complete pair, then a high half followed by a plain letter. Only the lone half may turn
    // into U+FFFD; the letter after it has to survive.
    const uint16_t pair[] = {0xD83D, 0xDE00, 0xD800, 'x'};
    const std::wstring decoded = CopyDataText(pair, sizeof(pair));
    // The checks avoid the exact length, since the complete pair may take one or two wchar_t
    // depending on the platform.
    EXPECT_EQ(decoded.back(), L'x');
    EXPECT_NE(decoded.find(L'\xFFFD'), std::wstring::npos);
    // No NUL ends this text within its 5000 units, so only the cap of 1024 can stop the copy.
    std::vector<uint16_t> longText(5000, 'z');
    EXPECT_EQ(CopyDataText(longText.data(), longText.size() * 2).size(), kMaxEventChars);

    EventBudget budget;
    int taken = 0;
    while (budget.Take()) ++taken;
    // The loop ends at the first refusal, so taken equals the number granted, and the call after
    // it shows that the refusal lasts.
    EXPECT_EQ(taken, kMaxEvents);
    EXPECT_FALSE(budget.Take());
}

}  // namespace
}  // namespace pym_window
