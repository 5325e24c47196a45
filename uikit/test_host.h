// A stand-in for the window host in native tests: text measured as if every
// character were half the font size wide and the font size plus four high
// (word-wrapped at blanks), drawn as one filled box per character; timers
// recorded, to be fired by hand; repaints and edit sessions counted. Also a
// placeholder of the program's web view for the skins that hold one.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "uikit/paint_manager.h"
#include "uikit/text_render.h"

namespace uikit_test {

class FixedWidthText : public uikit::ITextRenderer {
public:
    static int CharWidth(const uikit::FontSpec& font) { return font.size / 2 + (font.bold ? 1 : 0); }
    static int LineHeight(const uikit::FontSpec& font) { return font.size + 4; }
    // The lines a text breaks into at `maxWidth` (one line without kWordBreak).
    static std::vector<std::wstring> Lines(const uikit::FontSpec& font, const std::wstring& text, int maxWidth,
                                           unsigned format);
    uikit::Size Measure(const uikit::FontSpec& font, const std::wstring& text, int maxWidth, unsigned format) override;
    void Draw(uikit::Canvas& canvas, const uikit::FontSpec& font, const std::wstring& text, const uikit::Rect& rect,
              uint32_t argb, unsigned format) override;

    struct Drawn {
        std::wstring text;
        uikit::Rect rect;
        uikit::FontSpec font;
    };
    std::vector<Drawn> drawn;
};

class TestHost : public uikit::IHost {
public:
    void Invalidate(const uikit::Rect& rect) override { invalid = invalid.Union(rect); }
    bool StartTimer(unsigned kitId, unsigned milliseconds) override {
        timers[kitId] = milliseconds;
        return true;
    }
    void StopTimer(unsigned kitId) override { timers.erase(kitId); }
    uikit::ITextRenderer* TextRenderer() override { return &text; }
    void BeginEdit(uikit::EditControl* edit) override { editing.push_back(edit); }
    void EndEdit(uikit::EditControl* edit) override { ended.push_back(edit); }

    FixedWidthText text;
    uikit::Rect invalid;
    std::map<unsigned, unsigned> timers;  // kit id -> period
    std::vector<uikit::EditControl*> editing, ended;
};

// The program's web view stands in the skins as a plain control of its
// class that takes the view's own attributes.
class WebViewPlaceholder : public uikit::Control {
public:
    WebViewPlaceholder() : uikit::Control(L"WebBrowserEx") {}
    bool SetAttribute(const std::wstring& name, const std::wstring& value) override {
        return name == L"clsid" || name == L"delaycreate" || uikit::Control::SetAttribute(name, value);
    }
};

// Records every notification it gets.
class NotifyLog : public uikit::INotify {
public:
    void Notify(uikit::Notification& n) override { seen.push_back(n); }
    // "type:sender name" of each, in order.
    std::vector<std::wstring> Summary() const;
    std::vector<uikit::Notification> seen;
};

}  // namespace uikit_test
