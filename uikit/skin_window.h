// A kit window of any class over any skin, for tests and test programs: it
// records the notifications it gets and the custom messages sent to it, and
// builds the program's web views as plain placeholders of their class.
#pragma once

#include <string>
#include <vector>

#include "uikit/window.h"

namespace uikit_test {

class SkinWindow : public uikit::Window {
public:
    SkinWindow(std::wstring className, std::wstring skinFile)
        : m_className(std::move(className)), m_skinFile(std::move(skinFile)) {
        MapNotify(uikit::kNotifySelectChanged, [this](uikit::Notification& n) { Record(n); });
        MapNotify(uikit::kNotifyItemSelect, [this](uikit::Notification& n) { Record(n); });
        MapNotify(uikit::kNotifyTextChanged, [this](uikit::Notification& n) { Record(n); });
        MapNotify(uikit::kNotifySetFocus, [this](uikit::Notification& n) { Record(n); });
        MapNotify(uikit::kNotifyKillFocus, [this](uikit::Notification& n) { Record(n); });
        MapNotify(uikit::kNotifyTimer, [this](uikit::Notification& n) { Record(n); });
    }

    // "type:control" (timers "timer:control:id") of each notification, in order.
    std::vector<std::wstring> notifications;
    // Messages at or above WM_APP that reached the window, in order.
    std::vector<UINT> customMessages;
    // What a click on a control of that name does after it is recorded.
    std::wstring closeOnClick;
    int closeCode = 0;

protected:
    const wchar_t* GetWindowClassName() const override { return m_className.c_str(); }
    std::wstring GetSkinFile() override { return m_skinFile; }
    void OnClick(uikit::Notification& n) override {
        Record(n);
        if (!closeOnClick.empty() && n.sender->GetName() == closeOnClick) Close(closeCode);
    }
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    std::unique_ptr<uikit::Control> CreateControl(const std::wstring& className) override;

private:
    void Record(const uikit::Notification& n);
    std::wstring m_className;
    std::wstring m_skinFile;
};

}  // namespace uikit_test
