/*
 * Turns plain numbers, enums and strings into results that tell the window what to show or do,
 * without touching a window here. ProgressMeter alone keeps state: its creep and highest value
 * carry over from one Tick to the next, and Finish raises the highest value to 100 for good.
 * DownloadShare yields a percent on the same 0 to 70 scale that Tick clamps its downPercent to.
 * InstallerPercent and CopyDataText take values from messages, so they check range and length
 * before using them.
 */
#include "app/window_rules.h"

#include <algorithm>
#include <cstring>

#include "foundation/text.h"
#include "foundation/utf_codec.h"

namespace pym_window {

bool DownloadShare(int64_t totalBytes, int64_t downloadedBytes, int taskCount, int startedCount, uint16_t* share) {
    if (totalBytes <= 0 || taskCount <= 0) return false;
    // 70 rather than 100 x 0.7, whose binary value would put a finished
    // download at 69.
    const double value = (static_cast<double>(startedCount) / taskCount) * static_cast<double>(downloadedBytes) *
                         kDownloadShareMax / static_cast<double>(totalBytes);
    *share = static_cast<uint16_t>(std::max(0.0, std::min<double>(value, kDownloadShareMax)));
    return true;
}

// The 60 to 300 limits apply to the whole run, not to the result: 90 MiB gives 30, raised to 60,
// and at 50 percent 30 seconds remain.
int RemainingSeconds(uint64_t packageSize, int overall) {
    int q = static_cast<int>(static_cast<uint32_t>(packageSize / 3145728u));
    q = std::max(60, std::min(q, 300));
    const int seconds = static_cast<int>((1 - overall * 0.01) * q);
    return std::max(0, seconds);
}

ProgressView ProgressMeter::Tick(int downPercent, bool boxOpen, int installLimitSeconds, int installerPercent,
                                 uint64_t packageSize) {
    const int p = std::max(0, std::min(downPercent, kDownloadShareMax));
    // 69 already counts as a finished download. Below it the creep starts over, so a restarted
    // download keeps no install time from before.
    if (p < kDownloadShareMax - 1) {
        m_creep = 0;
    } else if (!boxOpen && installLimitSeconds > 0) {
        // A limit of 120 seconds adds 0.25 a tick and reaches the cap of 28 after 112 ticks; the
        // creep alone therefore ends at 98.
        m_creep += static_cast<float>(30.0 / installLimitSeconds);
        if (m_creep >= kInstallCreepMax) m_creep = kInstallCreepMax;
    }
    ProgressView view;
    view.overall = std::max(1, static_cast<int>(p + m_creep));
    m_highest = std::max(m_highest, view.overall);
    view.bar = m_highest;
    view.percentText = m_highest;
    // The gate is this tick's overall, so an installer percent that arrives earlier has no effect.
    // Integer division maps it onto 90 to 100: 57 gives 5 + 90 = 95. The label takes that number
    // even when the bar already stands higher.
    if (view.overall >= 90 && installerPercent > 0) {
        // Near the end the installer's own percent speaks; the bar still
        // never goes back.
        const int t = std::min(installerPercent, 100) / 10 + 90;
        view.percentText = t;
        m_highest = std::max(m_highest, t);
        view.bar = m_highest;
    }
    view.installing = view.overall >= 90;
    view.remainingSeconds = RemainingSeconds(packageSize, view.overall);
    return view;
}

// Storing 100 in m_highest is what keeps the bar full in later ticks; remainingSeconds stays at
// its default 0.
ProgressView ProgressMeter::Finish() {
    m_highest = 100;
    ProgressView view;
    view.overall = view.bar = view.percentText = m_highest;
    view.installing = true;
    return view;
}

// A branch sets only what differs from the defaults, so a hideOnly decision carries close type -1
// and no event.
CloseDecision DecideClose(Page page, CloseWay way, bool productInstalled) {
    CloseDecision d;
    switch (way) {
        case CloseWay::CloseButton:
            switch (page) {
                case Page::Before:
                    d.event = "close";
                    d.askFirst = !productInstalled;
                    d.waitPrepare = true;
                    d.closeType = 3;
                    break;
                case Page::After:
                    d.event = "end_close";
                    d.openPages = true;
                    d.closeType = 4;
                    break;
                case Page::Failed:
                    d.event = "close_error_tips";
                    d.closeType = 9;
                    break;
                default:
                    break;  // no page the button belongs to: exit, no close type
            }
            break;
        case CloseWay::SystemClose:
            if (page == Page::Download) {
                d.hideOnly = true;
            } else {
                d.closeType = 2;
            }
            break;
        case CloseWay::TrayExit:
            if (page == Page::Download) {
                d.hideOnly = true;
                break;
            }
            d.askFirst = page == Page::Before && !productInstalled;
            d.openPages = page == Page::After;
            d.closeType = 1;
            break;
        case CloseWay::PlainClose:
            // Whoever sends it wants the program gone, whatever the page.
            d.closeType = 2;
            break;
    }
    return d;
}

// When nothing needs resizing, height comes back as passed in. Mode 1 leaves extendMode alone,
// while mode 0 clears it even if the area is already collapsed.
ExtendAreaStep ExtendArea(int mode, int height, int settingsHeight, int extendMode) {
    ExtendAreaStep s;
    s.extendMode = extendMode;
    s.height = height;
    switch (mode) {
        case 0:
            s.extendMode = 0;
            if (height == kHeightCollapsed) break;
            s.changeControls = true;
            s.downIcon = true;
            s.height = kHeightCollapsed;
            break;
        case 1:
            if (height == settingsHeight) break;
            s.changeControls = true;
            s.upIcon = true;
            s.folderControls = true;
            s.height = settingsHeight;
            break;
        case 2:
        case 3:
            s.extendMode = mode;
            s.navigate = true;
            s.anchor = mode == 2 ? L"#license" : L"#privacy";
            // The navigation is set before this check, so switching between the two anchors works
            // with the area already open.
            if (height == kHeightLicense) break;
            s.changeControls = true;
            s.downIcon = true;
            s.license = true;
            s.height = kHeightLicense;
            break;
        default:
            break;
    }
    return s;
}

AgreeLine LayoutAgreeLine(TextBox agree, TextBox privacy, TextBox andText, TextBox eula, TextBox tail) {
    constexpr int kWidth = 600, kRowLimit = 480;
    AgreeLine line;
    const int A = agree.cx, P = privacy.cx, N = andText.cx, E = eula.cx, T = tail.cx;
    line.tailShown = T > 0;
    // 36 is the 16 wide check box with its gap of 5, plus three gaps of 5 between the four texts.
    line.total = A + P + N + E + 36;
    if (line.tailShown) line.total += T + 5;
    bool splitAfterAgree = false, splitAfterPrivacy = false;
    if (line.total < kRowLimit) {
        line.first = line.total;
        line.second = 0;
    } else {
        // First try: only lbl_agree stays above. If the rest exceeds 480, btn_privacy moves up too
        // and takes its width and one gap out of the second row.
        line.second = P + N + E + 10 + (line.tailShown ? T + 5 : 0);
        if (line.second <= kRowLimit) {
            splitAfterAgree = true;
            line.first = A + 21;
        } else {
            splitAfterPrivacy = true;
            line.first = A + P + 26;
            line.second = line.second - P - 5;
        }
    }
    const int x1 = (kWidth - line.first) / 2;
    const int x2 = (kWidth - line.second) / 2;
    const int y = line.second > 0 ? 320 : 330;
    // Each box is 2 larger than its text, but the next x is computed from the bare text width, so
    // widening the box doesn't shift its neighbours.
    const auto box = [](int x, int yy, TextBox t) { return PlacedBox{x, yy, t.cx + 2, t.cy + 2}; };
    line.check = {x1, y + 1, 16, 16};
    line.agree = box(x1 + 21, y, agree);
    line.privacy = splitAfterAgree ? box(x2, y + 20, privacy) : box(x1 + 21 + A + 5, y, privacy);
    line.andText = splitAfterPrivacy ? box(x2, y + 20, andText) : box(line.privacy.x + P + 5, line.privacy.y, andText);
    line.eula = box(line.andText.x + N + 5, line.andText.y, eula);
    if (line.tailShown) line.tail = box(line.eula.x + E + 5, line.eula.y, tail);
    return line;
}

LanguageChoice FilterLanguages(const std::vector<std::wstring>& names, const std::wstring& offered,
                               const std::wstring& selectLang, const std::wstring& current) {
    LanguageChoice c;
    c.items = names;
    c.chosen = selectLang;
    if (!offered.empty()) {
        std::vector<std::wstring> pieces;
        SplitString(offered, L",", pieces);
        // Walking backwards keeps the indices still to visit valid after an erase, and makes i the
        // item's index in the unfiltered list.
        for (int i = static_cast<int>(c.items.size()) - 1; i >= 0; --i) {
            const std::wstring& text = c.items[static_cast<size_t>(i)];
            if (std::find(pieces.begin(), pieces.end(), text) != pieces.end()) continue;
            // The replacement is the first offered name, whether or not the list has it; if not,
            // selected stays -1.
            if (text == current && !pieces.empty()) {
                c.removedCurrentIndex = i;
                c.chosen = pieces.front();
                c.currentChanged = true;
            }
            c.items.erase(c.items.begin() + i);
        }
    }
    const auto found = std::find(c.items.begin(), c.items.end(), c.chosen);
    if (found != c.items.end()) c.selected = static_cast<int>(found - c.items.begin());
    return c;
}

bool InstallerPercent(uintptr_t wParam, int* percent) {
    // Compared at full width before the cast, so a large value can't shrink into range.
    if (wParam > 100) return false;
    *percent = static_cast<int>(wParam);
    return true;
}

// Copies unit by unit with memcpy, since the block need not be aligned for 16-bit reads; halving
// the byte count drops an odd last byte.
std::wstring CopyDataText(const void* data, size_t bytes) {
    std::wstring text;
    if (data == nullptr) return text;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const size_t units = bytes / 2;
    for (size_t i = 0; i < units && text.size() < kMaxEventChars; ++i) {
        uint16_t unit;
        std::memcpy(&unit, p + i * 2, 2);
        if (unit == 0) break;
        char32_t cp = unit;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
            uint16_t low;
            std::memcpy(&low, p + (i + 1) * 2, 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The low half is skipped
                // only when it matches, so an ordinary character after a lone half is kept.
                cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // a lone half
        codec::AppendCodePoint(&text, cp);
    }
    return text;
}

}  // namespace pym_window
