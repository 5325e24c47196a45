// The main window's decisions as plain code: what the window does is decided
// here and carried out by PymWnd (pym_wnd.h) on the kit's controls, so the
// rules run in native tests too.
//
//   ProgressMeter      the progress timer's arithmetic: the download share
//                      (at most 70), the creep while the installers run (at
//                      most 28, paced by the install time limit), the
//                      installer's own percent near the end, the remaining
//                      time; the bar's value never goes back, and it is
//                      full once the installation has ended
//   DownloadShare      the download part of the bar from the engine's sums
//   DecideClose        the close table: by the way of closing and the page,
//                      whether the window only hides, asks first, opens the
//                      jump pages, and which close type the record gets
//   ExtendAreaStep     the extendable area below the first page by mode
//   LayoutAgreeLine    the agreement line under the Install button, in one
//                      row or two, from the measured widths of its texts
//   FilterLanguages    the language list filtered by the offered list
//   InstallerPercent, CopyDataText, EventBudget
//                      what an installer's messages may change, bounded
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pym_window {

// ---------------------------------------------------------------- progress

constexpr int kDownloadShareMax = 70;
constexpr int kInstallCreepMax = 28;

// The download part of the bar (0 to 70); false (nothing to show) when the
// sums give no size or no task.
bool DownloadShare(int64_t totalBytes, int64_t downloadedBytes, int taskCount, int startedCount, uint16_t* share);

// What one tick of the progress timer shows.
struct ProgressView {
    int overall = 0;           // the overall percent of this tick (the tray tip's)
    int bar = 0;               // the bar's value: never below an earlier one
    int percentText = 0;       // the number of the percent label
    bool installing = false;   // the remaining time is the installers' (overall at 90 or more)
    int remainingSeconds = 0;  // the remaining time's seconds
};

class ProgressMeter {
public:
    // One tick: the download share, whether a box of the window is open
    // (the creep waits meanwhile), the install time limit in seconds, the
    // installer's last percent (0 when none) and the package size in bytes.
    ProgressView Tick(int downPercent, bool boxOpen, int installLimitSeconds, int installerPercent,
                      uint64_t packageSize);
    // Every installation has ended: the bar and its percent stand at 100,
    // and later ticks keep them there.
    ProgressView Finish();
    int HighestShown() const { return m_highest; }

private:
    float m_creep = 0;
    int m_highest = 0;
};

// Seconds left at `overall` percent for a package of that size: one second
// per 3 MiB, kept within 60 to 300 seconds for the whole run.
int RemainingSeconds(uint64_t packageSize, int overall);

// ---------------------------------------------------------------- closing

enum class Page { None, Before, Download, After, Failed };
enum class CloseWay {
    CloseButton,  // the caption's close button of the page
    SystemClose,  // SC_CLOSE (Alt+F4, the taskbar's close)
    TrayExit,     // the tray menu's "Exit"
    PlainClose,   // WM_CLOSE from anywhere (another program, the session's end)
};

struct CloseDecision {
    bool hideOnly = false;        // the run goes on unseen: tray icon removed, window hidden
    bool askFirst = false;        // the "tipmsg_close" question first; only its OK closes
    bool waitPrepare = false;     // the Prepare thread is given up to 500 ms first
    bool openPages = false;       // the jump and install pages are opened
    int closeType = -1;           // the record's close type; -1 keeps an earlier one
    const char* event = nullptr;  // the click event's "button" value, when one is sent
};

// `productInstalled`: the maker's record of this product exists on the machine.
CloseDecision DecideClose(Page page, CloseWay way, bool productInstalled);

// -------------------------------------------------------- extendable area

constexpr int kHeightCollapsed = 400;
constexpr int kHeightFolder = 440;
constexpr int kHeightFolderWithOffer = 472;
constexpr int kHeightLicense = 536;

struct ExtendAreaStep {
    bool changeControls = false;  // the controls below are set and the window resized
    bool downIcon = false, upIcon = false, folderControls = false, license = false;
    int height = 0;         // the new client height, when changeControls
    int extendMode = 0;     // the mode after the step
    bool navigate = false;  // the licence view goes to the anchor
    std::wstring anchor;    // "#license" or "#privacy"
};

// Mode 0 collapse, 1 install folder, 2 licence, 3 privacy policy; any other
// mode changes nothing.
ExtendAreaStep ExtendArea(int mode, int height, int settingsHeight, int extendMode);

// ---------------------------------------------------------- agreement line

struct TextBox {
    int cx = 0, cy = 0;
};
struct PlacedBox {
    int x = 0, y = 0, cx = 0, cy = 0;
};
struct AgreeLine {
    int total = 0, first = 0, second = 0;
    bool tailShown = false;
    PlacedBox check, agree, privacy, andText, eula, tail;
};

// The measured texts of lbl_agree, btn_privacy, lbl_and, btn_eula and
// lbl_tail (a width of 0 or less: no tail), centred on a width of 600.
AgreeLine LayoutAgreeLine(TextBox agree, TextBox privacy, TextBox andText, TextBox eula, TextBox tail);

// ---------------------------------------------------------- language list

struct LanguageChoice {
    std::vector<std::wstring> items;  // what stays in the list, in order
    std::wstring chosen;              // SelectLang and the start language
    bool currentChanged = false;      // the language manager's current language becomes `chosen`
    int removedCurrentIndex = -1;     // the index of the current language's item when it was removed
    int selected = -1;                // the item selected, -1 none
};

// `names`: every display name of the language manager's list; `offered`:
// the comma-separated list of the configuration (empty keeps all);
// `selectLang`: the run configuration's choice; `current`: the language
// manager's current language.
LanguageChoice FilterLanguages(const std::vector<std::wstring>& names, const std::wstring& offered,
                               const std::wstring& selectLang, const std::wstring& current);

// ------------------------------------------------------ installer messages

// The installers' texts and how many the run takes: what a program on the
// machine may put into the statistics record is bounded.
constexpr size_t kMaxEventChars = 1024;
constexpr int kMaxEvents = 256;

// The percent of WM_INSTALL_PROGRESS; false above 100.
bool InstallerPercent(uintptr_t wParam, int* percent);
// The wide text of a WM_COPYDATA block: up to its first NUL, never past its
// byte count, at most kMaxEventChars characters. `bytes` of `data` are there.
std::wstring CopyDataText(const void* data, size_t bytes);

// Counts the installer events taken in this run.
class EventBudget {
public:
    bool Take() { return m_taken < kMaxEvents ? (++m_taken, true) : false; }
    int Taken() const { return m_taken; }

private:
    int m_taken = 0;
};

}  // namespace pym_window
