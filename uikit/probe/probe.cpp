/*
 * Answers one-word commands about the process's kit windows: it reports their control trees as
 * JSON, posts clicks and quits, and arms an answer for the next modal box. StartProbe installs the
 * window observer and starts one pipe thread, which passes each line to HandleCommand; a caller
 * inside the process may call HandleCommand directly. Control trees are read only through
 * CallOnWindowThread, with a limit of 3000, so the window's own thread must be free to answer. The
 * armed answer travels from the commanding thread to the modal box's thread through g_answer, and
 * works only once StartProbe has installed the observer.
 */
#ifndef PYM_TEST_BUILD
#error "the window-state probe belongs to test builds only"
#endif

#include "uikit/probe/probe.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/text.h"
#include "uikit/controls.h"
#include "uikit/paint_manager.h"
#include "uikit/window.h"

namespace uikit_probe {
namespace {

using nlohmann::json;

// The code for the next modal box, or -1 when none is armed. It is atomic because the command's
// thread stores it and the modal box's thread takes it. A second "answer" before any box opens
// replaces the first.
std::atomic<int> g_answer{-1};

class Observer : public uikit::WindowObserver {
public:
    void OnWindowCreated(uikit::Window*) override {}
    void OnWindowDestroyed(uikit::Window*) override {}
    void OnModalStart(uikit::Window* window) override {
        // Taking and clearing are one step, so two modal loops starting together cannot both use
        // the code: after "answer 1" one of them gets 1, the other gets -1 and stays open.
        const int code = g_answer.exchange(-1);
        if (code >= 0) window->Close(code);
    }
};

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return name;
}

// Text beyond 511 characters is cut off, both in the dump and when an address is compared with it.
std::wstring TextOf(HWND hwnd) {
    wchar_t text[512] = {};
    GetWindowTextW(hwnd, text, 512);
    return text;
}

json RectJson(const uikit::Rect& r) { return json::array({r.left, r.top, r.right, r.bottom}); }

// What a control draws as its text, in which font and where, as its paint
// does: a label's markup left out (its first font tag taken), an empty
// edit's placeholder, a combo box's selected item in its whole rectangle.
struct DrawnText {
    std::wstring text;
    int font = -1;
    uikit::Rect box;
};

DrawnText TextAsDrawn(uikit::Control* control) {
    DrawnText drawn{control->GetText(), control->GetFont(), control->TextRect()};
    // A combo box leaves here with its text and font unchanged, so the placeholder and markup
    // steps below never touch it.
    if (dynamic_cast<uikit::Combo*>(control) != nullptr) {
        drawn.box = control->GetPos();
        return drawn;
    }
    auto* edit = dynamic_cast<uikit::EditControl*>(control);
    if (edit != nullptr && drawn.text.empty()) {
        drawn.text = edit->GetPromptText();
        return drawn;
    }
    auto* label = dynamic_cast<uikit::Label*>(control);
    if (label != nullptr && label->ShowsHtml()) {
        // -1 stands for "no font tag met", so a text without one keeps the control's own font. "{f
        // 7}Mosaic Hub{/f} too" becomes "Mosaic Hub too" in font 7. The colour is only taken
        // because StripMarkup hands it out; nothing here uses it.
        int font = -1;
        uint32_t color = 0;
        bool hasColor = false;
        drawn.text = uikit::StripMarkup(drawn.text, &font, &color, &hasColor);
        if (font >= 0) drawn.font = font;
    }
    return drawn;
}

// The room a control's text has on the screen: its text rectangle within
// every container above it and within the window's client area.
uikit::Rect VisibleBox(uikit::Control* control, uikit::Rect box) {
    // The walk begins at the parent, and each step can only shrink the box: one from 10 to 110
    // across, inside a parent from 0 to 80, keeps 70 of its 100 pixels. A box wholly outside some
    // ancestor ends up empty.
    for (uikit::Control* up = control->GetParent(); up != nullptr; up = up->GetParent())
        box = box.Intersect(up->GetPos());
    if (uikit::PaintManager* manager = control->GetManager()) {
        const uikit::Size client = manager->GetClientSize();
        box = box.Intersect({0, 0, client.cx, client.cy});
    }
    return box;
}

// Where a text of `size` lands in `box` with the control's alignment.
uikit::Rect InkRect(const uikit::Rect& box, const uikit::Size& size, unsigned format) {
    int left = box.left;
    if (format & uikit::kAlignCenter) {
        left = box.left + (box.Width() - size.cx) / 2;
    } else if (format & uikit::kAlignRight) {
        left = box.right - size.cx;
    }
    int top = box.top;
    if (format & uikit::kAlignVCenter) {
        top = box.top + (box.Height() - size.cy) / 2;
    } else if (format & uikit::kAlignBottom) {
        top = box.bottom - size.cy;
    }
    return {left, top, left + size.cx, top + size.cy};
}

// The size the text takes in the control's font (wrapped to the box's width
// when the control breaks words), and whether it fits the room it has: a
// single line its width and height, a wrapped text its height (and no word
// wider than the box).
void AddTextFit(uikit::Control* control, json& c) {
    uikit::PaintManager* manager = control->GetManager();
    // Without a manager there is nothing to measure with. Here, as for an empty text, the control
    // simply gets no "textFit" key, and readers must test for it.
    if (manager == nullptr) return;
    const DrawnText drawn = TextAsDrawn(control);
    if (drawn.text.empty()) return;
    const bool wrap = (control->GetTextFormat() & uikit::kWordBreak) != 0;
    const uikit::Size size =
        manager->MeasureText(drawn.font, drawn.text, wrap ? drawn.box.Width() : 0, control->GetTextFormat());
    const uikit::Rect room = VisibleBox(control, drawn.box);
    // The size is held against the clipped room, not the control's own box: a text 60 wide in a
    // box of 80 does not fit if a container cuts that box to 50.
    const bool fits = !room.IsEmpty() && size.cx <= room.Width() && size.cy <= room.Height();
    c["textFit"] = {{"drawn", WideToUtf8(drawn.text)},
                    {"font", drawn.font},
                    {"size", json::array({size.cx, size.cy})},
                    {"box", RectJson(drawn.box)},
                    {"room", RectJson(room)},
                    {"ink", RectJson(InkRect(drawn.box, size, control->GetTextFormat()))},
                    {"wrap", wrap},
                    {"fits", fits}};
}

// Appends the control and then its descendants, parent first, to one flat array, so the nesting is
// not recorded. It must run on the window's thread, as DumpWindow arranges.
void DumpControl(uikit::Control* control, json& out) {
    json c = {{"name", WideToUtf8(control->GetName())}, {"class", WideToUtf8(control->GetClass())},
              {"visible", control->IsVisible()},        {"shown", control->IsShown()},
              {"enabled", control->IsEnabled()},        {"text", WideToUtf8(control->GetText())},
              {"rect", RectJson(control->GetPos())}};
    // "selected" and "value" appear only on controls that have them, so a missing key differs from
    // false or zero.
    if (control->HasSelection()) c["selected"] = control->IsSelected();
    if (control->HasValue()) c["value"] = control->GetValue();
    AddTextFit(control, c);
    out.push_back(c);
    for (size_t i = 0; i < control->ChildCount(); ++i) DumpControl(control->ChildAt(i), out);
}

json DumpWindow(HWND hwnd) {
    // These facts come from the handle alone and are gathered before the call to the window's
    // thread, so they are reported even when that call goes unanswered.
    json w = {{"class", WideToUtf8(ClassOf(hwnd))},
              {"text", WideToUtf8(TextOf(hwnd))},
              {"hwnd", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(hwnd))},
              {"thread", static_cast<unsigned long>(GetWindowThreadProcessId(hwnd, nullptr))},
              {"visible", IsWindowVisible(hwnd) != FALSE},
              {"enabled", IsWindowEnabled(hwnd) != FALSE},
              {"layered", (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0}};
    // This rectangle is in screen coordinates, whereas those of the controls are relative to the
    // window.
    RECT r;
    GetWindowRect(hwnd, &r);
    w["rect"] = json::array({r.left, r.top, r.right, r.bottom});
    json controls = json::array();
    // The tree belongs to the window's thread: found and read there, where
    // the window cannot go meanwhile.
    const bool answered = uikit::CallOnWindowThread(
        hwnd,
        [&] {
            uikit::Window* window = uikit::WindowFromHandle(hwnd);
            // The handle was listed earlier, so its window may be gone by now. Then "modal" is
            // left out and "controls" stays an empty array.
            if (window == nullptr) return;
            w["modal"] = window->IsModal();
            // Pending layout is applied first; otherwise the rectangles read below could be those
            // from before the last change.
            window->Manager().LayoutIfDue();
            if (uikit::Control* root = window->Manager().GetRoot()) DumpControl(root, controls);
        },
        3000);
    w["answered"] = answered;
    w["controls"] = controls;
    return w;
}

// The newest visible live window of a class (or the newest of any state);
// "class/text" also asks for the window text.
HWND FindWindowOfClass(const std::wstring& address) {
    // Only the first slash divides the address: "a/b/c" means class "a" with text "b/c". Without a
    // slash, substr takes the whole string as the class.
    const size_t slash = address.find(L'/');
    const std::wstring className = address.substr(0, slash);
    HWND any = nullptr, visible = nullptr;
    for (HWND hwnd : uikit::LiveWindows()) {
        if (ClassOf(hwnd) != className) continue;
        if (slash != std::wstring::npos && TextOf(hwnd) != address.substr(slash + 1)) continue;
        // Each match replaces the one before, so the last in LiveWindows' order wins. A hidden
        // window is returned only when no visible one matches.
        any = hwnd;
        if (IsWindowVisible(hwnd)) visible = hwnd;
    }
    return visible != nullptr ? visible : any;
}

// The control's rectangle (window coordinates), on the window's thread;
// false when the window or control is missing or not shown.
bool ControlRect(HWND hwnd, const std::wstring& name, uikit::Rect* rect, std::string* error) {
    bool found = false;
    const bool answered = uikit::CallOnWindowThread(
        hwnd,
        [&] {
            uikit::Window* window = uikit::WindowFromHandle(hwnd);
            if (window == nullptr) {
                *error = "no such window";
                return;
            }
            window->Manager().LayoutIfDue();
            uikit::Control* control = window->FindControl(name.c_str());
            if (control == nullptr) {
                *error = "no control " + WideToUtf8(name);
            } else if (!control->IsShown()) {
                *error = "control " + WideToUtf8(name) + " is not shown";
            } else {
                *rect = control->GetPos();
                found = true;
            }
        },
        3000);
    // A message set on the window's thread says more, so the general one fills in only when there
    // is none.
    if (!answered && error->empty()) *error = "no such window, or its thread did not answer";
    return answered && found;
}

std::string Click(const std::wstring& className, const std::wstring& name) {
    const HWND hwnd = FindWindowOfClass(className);
    if (hwnd == nullptr) return R"({"error":"no window of that class"})";
    uikit::Rect rect;
    std::string error;
    if (!ControlRect(hwnd, name, &rect, &error)) return json{{"error", error}}.dump();
    const uikit::Point centre = rect.Centre();
    // The x goes in the low word and the y in the high one: a centre of (120, 45) gives
    // 0x002D0078.
    const LPARAM at = MAKELPARAM(centre.x, centre.y);
    // The messages are posted, not sent, so the reply says only that the click was queued, not
    // that the window has handled it. Their order is that of a real pointer: it arrives, presses,
    // then releases.
    PostMessageW(hwnd, WM_MOUSEMOVE, 0, at);
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
    return json{{"clicked", WideToUtf8(name)}, {"x", centre.x}, {"y", centre.y}}.dump();
}

std::string RectCommand(const std::wstring& className, const std::wstring& name) {
    const HWND hwnd = FindWindowOfClass(className);
    if (hwnd == nullptr) return "error: no window of that class";
    // FindWindowOfClass may fall back to a hidden window. Refusing it here lets a client repeat
    // "rect" until the window is really shown.
    if (!IsWindowVisible(hwnd)) return "error: the window is not visible";
    RECT window;
    GetWindowRect(hwnd, &window);
    // Without a control name the whole window is measured from its own corner, so adding the
    // window's position below gives its screen rectangle. With the window at (100, 50), a control
    // from (20, 30) to (120, 60) prints as "120 80 100 30".
    uikit::Rect r = {0, 0, window.right - window.left, window.bottom - window.top};
    if (!name.empty()) {
        std::string error;
        if (!ControlRect(hwnd, name, &r, &error)) return "error: " + error;
    }
    std::ostringstream out;
    out << window.left + r.left << " " << window.top + r.top << " " << r.Width() << " " << r.Height();
    return out.str();
}

// Reads byte by byte up to a newline, 4096 bytes or the end of the connection. A client that sends
// nothing yields an empty line, which HandleCommand answers as an unknown command.
std::string ReadLine(HANDLE pipe) {
    std::string line;
    char c;
    DWORD read = 0;
    while (line.size() < 4096 && ReadFile(pipe, &c, 1, &read, nullptr) && read == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The pipe's one instance, owned by this process for its whole life: a
// second process with the same name (a forked copy inherits the variable)
// cannot take it over, and gets a name of its own.
HANDLE CreateProbePipe(const std::wstring& name) {
    return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
}

void Serve(HANDLE pipe) {
    for (;;) {
        // A client may connect before ConnectNamedPipe is called. The call then fails with
        // ERROR_PIPE_CONNECTED although the connection is good.
        if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            const std::string reply = HandleCommand(ReadLine(pipe)) + "\n";
            DWORD written = 0;
            WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
            // Disconnecting discards whatever the client has not read yet, so the flush waits
            // until the reply has been taken.
            FlushFileBuffers(pipe);
        }
        // The instance is disconnected but not closed, which keeps the name held and readies it
        // for the next client.
        DisconnectNamedPipe(pipe);
    }
}

std::wstring g_pipeName;

}  // namespace

std::wstring ProbePipeName() { return g_pipeName; }

std::string HandleCommand(const std::string& line) {
    std::istringstream in(line);
    // Words are split at whitespace, so an argument cannot contain a space, and anything after the
    // third word is ignored. Missing words stay empty, which the tests below rely on.
    std::string verb, a, b;
    in >> verb >> a >> b;
    if (verb == "ping") return "pong";
    if (verb == "dump") {
        json windows = json::array();
        for (HWND hwnd : uikit::LiveWindows()) windows.push_back(DumpWindow(hwnd));
        return json{{"pid", static_cast<unsigned long>(GetCurrentProcessId())}, {"windows", windows}}.dump();
    }
    if (verb == "click" && !a.empty() && !b.empty()) return Click(Utf8ToWide(a), Utf8ToWide(b));
    if (verb == "rect" && !a.empty()) return RectCommand(Utf8ToWide(a), Utf8ToWide(b));
    if (verb == "answer" && !a.empty()) {
        const int code = atoi(a.c_str());
        // Negative codes are refused because -1 means "nothing armed" and OnModalStart ignores
        // anything below zero.
        if (code < 0) return R"({"error":"codes are not negative"})";
        g_answer = code;
        return json{{"answer", code}}.dump();
    }
    if (verb == "quit") {
        const std::vector<HWND> windows = uikit::LiveWindows();
        if (windows.empty()) return R"({"error":"no window"})";
        PostThreadMessageW(GetWindowThreadProcessId(windows.front(), nullptr), WM_QUIT, 0, 0);
        return R"({"quit":true})";
    }
    return R"({"error":"unknown command"})";
}

bool StartProbe() {
    static std::once_flag once;
    static bool started = false;
    // Concurrent callers wait here until the first has finished, so all of them return the same
    // result. A failed start is not tried again.
    std::call_once(once, [] {
        // The kit is given a pointer to the observer, so it is static and outlives this call. It
        // is installed before the pipe is tried, and stays even if no pipe can be made.
        static Observer observer;
        uikit::SetWindowObserver(&observer);
        const std::wstring prefix = L"\\\\.\\pipe\\pym_probe_";
        const std::wstring pid = std::to_wstring(GetCurrentProcessId());
        wchar_t name[128] = {};
        // The result is 0 when the variable is unset or empty, and the size needed when the value
        // does not fit, so only 1 to 127 means that the name is usable.
        const DWORD n = GetEnvironmentVariableW(L"PYM_PROBE_NAME", name, 128);
        std::wstring candidate = prefix + (n > 0 && n < 128 ? std::wstring(name) : pid);
        HANDLE pipe = CreateProbePipe(candidate);
        if (pipe == INVALID_HANDLE_VALUE && n > 0 && n < 128) {
            // With the name "setup" already taken and process id 4120, the second try ends in
            // "setup_4120". A name made from the process id alone gets no second try.
            candidate = prefix + name + L"_" + pid;
            pipe = CreateProbePipe(candidate);
        }
        if (pipe == INVALID_HANDLE_VALUE) return;
        // The name is stored before the server thread starts, and only for a pipe that exists;
        // until then ProbePipeName returns an empty string.
        g_pipeName = candidate;
        std::thread(Serve, pipe).detach();
        started = true;
    });
    return started;
}

}  // namespace uikit_probe
