// The skin's web views ("WebBrowserEx": the banner on the download page, the
// licence in the first page's extendable area) as controls of the kit: a
// place on the page that holds the window's IWebView once one is attached.
//
// A view with a native window of its own (the browser control) follows the
// control: placed where the last layout put it, shown exactly when the
// control and every container above it are. The window calls Sync after
// every change of pages or areas, since a hidden container paints nothing
// and lays nothing out. Without a view the control shows nothing and takes
// no pointer: the skin's pictures around it stay.
//
// Main thread, as every control.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "app/web_view.h"
#include "uikit/control.h"

class WebViewControl : public uikit::Control {
public:
    // Moves and shows or hides the view's native window.
    using Placement = std::function<void(const RECT& rect, bool shown)>;

    WebViewControl();
    ~WebViewControl() override;

    void Attach(std::unique_ptr<IWebView> view, Placement placement);
    IWebView* View() const { return m_view.get(); }
    void Sync();

    bool SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void Layout(const uikit::Rect& rect) override;
    void SetVisible(bool visible) override;

private:
    std::unique_ptr<IWebView> m_view;
    Placement m_placement;
    RECT m_placed = {};
    int m_shown = -1;  // what the native window was last told; -1 nothing yet
};
