#include "uikit/paint_manager.h"

#include <algorithm>

namespace uikit {

const wchar_t kNotifyClick[] = L"click";
const wchar_t kNotifySelectChanged[] = L"selectchanged";
const wchar_t kNotifyItemSelect[] = L"itemselect";
const wchar_t kNotifyTextChanged[] = L"textchanged";
const wchar_t kNotifySetFocus[] = L"setfocus";
const wchar_t kNotifyKillFocus[] = L"killfocus";
const wchar_t kNotifyTimer[] = L"timer";

namespace {

bool IsWithin(const Control* control, const Control* ancestor) {
    for (const Control* c = control; c != nullptr; c = c->GetParent()) {
        if (c == ancestor) return true;
    }
    return false;
}

}  // namespace

PaintManager::PaintManager(IHost* host)
    : m_host(host), m_names([](Control* const& control) { return std::wstring(control->GetClass()); }) {}

PaintManager::~PaintManager() {
    for (const auto& timer : m_timers) {
        if (m_host != nullptr) m_host->StopTimer(timer.first);
    }
    m_timers.clear();
    m_hot = m_pushed = m_focus = nullptr;
    m_root.reset();
}

void PaintManager::SetRoot(std::unique_ptr<Control> root) {
    m_root = std::move(root);
    m_names.Clear();
    m_duplicateNames.clear();
    if (m_root) {
        m_root->Attach(this, nullptr);
        RegisterNames(m_root.get());
    }
    NeedLayout();
}

void PaintManager::RegisterNames(Control* control) {
    const std::wstring& name = control->GetName();
    if (!name.empty()) {
        // Registering writes no lookup lines.
        if (m_names.Contains(name)) {
            m_duplicateNames.push_back(name);
        } else {
            m_names.Set(name, control);
        }
    }
    for (size_t i = 0; i < control->ChildCount(); ++i) RegisterNames(control->ChildAt(i));
}

Control* PaintManager::FindControl(const std::wstring& name) const {
    Control* const* found = m_names.Find(name);
    return found != nullptr ? *found : nullptr;
}

Control* PaintManager::FindControlAt(Point point) const { return m_root ? m_root->FindControlAt(point) : nullptr; }

void PaintManager::AddFont(int id, const FontSpec& font, bool isDefault) {
    m_fonts[id] = font;
    if (isDefault || m_defaultFont < 0) m_defaultFont = id;
}

const FontSpec& PaintManager::GetFont(int id) const {
    auto found = m_fonts.find(id);
    if (found != m_fonts.end()) return found->second;
    found = m_fonts.find(m_defaultFont);
    return found != m_fonts.end() ? found->second : m_fallbackFont;
}

void PaintManager::SetClientSize(Size size) {
    if (size == m_clientSize) return;
    m_clientSize = size;
    NeedLayout();
}

void PaintManager::NeedLayout() {
    m_layoutDue = true;
    Invalidate({0, 0, m_clientSize.cx, m_clientSize.cy});
}

void PaintManager::LayoutIfDue() {
    if (!m_layoutDue || !m_root) return;
    m_layoutDue = false;
    m_root->Layout({0, 0, m_clientSize.cx, m_clientSize.cy});
}

void PaintManager::Paint(Canvas& canvas, ITextRenderer& text, const Rect& dirty) {
    LayoutIfDue();
    Canvas::ClipScope clip(canvas, dirty);
    if ((m_attributes.bkColor >> 24) != 0) canvas.FillRect(dirty, m_attributes.bkColor);
    if (!m_root) return;
    PaintContext context{canvas, text, *this};
    m_root->Paint(context);
}

void PaintManager::Invalidate(const Rect& rect) {
    if (m_host != nullptr) m_host->Invalidate(rect);
}

void PaintManager::SetHot(Control* control) {
    if (control == m_hot) return;
    Control* old = m_hot;
    m_hot = control;
    if (old != nullptr) old->OnMouseLeave();
    if (control != nullptr && control->IsEnabled()) control->OnMouseEnter();
}

void PaintManager::OnMouseMove(Point point) {
    LayoutIfDue();
    if (m_pushed != nullptr) return;  // the pressed control keeps the pointer
    SetHot(FindControlAt(point));
}

void PaintManager::OnMouseLeave() {
    if (m_pushed == nullptr) SetHot(nullptr);
}

void PaintManager::OnLButtonDown(Point point) {
    LayoutIfDue();
    Control* control = FindControlAt(point);
    SetHot(control);
    if (control == nullptr || !control->IsEnabled()) return;
    SetFocus(control->IsFocusable() ? control : nullptr);
    m_pushed = control;
    control->OnButtonDown(point);
}

void PaintManager::OnLButtonUp(Point point) {
    Control* pushed = m_pushed;
    if (pushed == nullptr) return;
    m_pushed = nullptr;
    const bool inside = pushed->GetPos().Contains(point) && pushed->IsShown() && pushed->IsEnabled();
    pushed->OnButtonUp(point, inside);
}

void PaintManager::SetFocus(Control* control) {
    if (control == m_focus) return;
    Control* old = m_focus;
    m_focus = control;
    if (old != nullptr) {
        old->OnKillFocus();
        SendNotify(old, kNotifyKillFocus);
    }
    if (control != nullptr && m_focus == control) {
        control->OnSetFocus();
        SendNotify(control, kNotifySetFocus);
    }
}

void PaintManager::AddNotifier(INotify* notifier) {
    // A window created again on the same object adds itself again: once is enough.
    if (std::find(m_notifiers.begin(), m_notifiers.end(), notifier) != m_notifiers.end()) return;
    m_notifiers.push_back(notifier);
}

void PaintManager::RemoveNotifier(INotify* notifier) {
    for (auto it = m_notifiers.begin(); it != m_notifiers.end(); ++it) {
        if (*it == notifier) {
            m_notifiers.erase(it);
            return;
        }
    }
}

void PaintManager::SendNotify(Control* sender, const wchar_t* type, uintptr_t wParam, intptr_t lParam) {
    Notification notification;
    notification.type = type;
    notification.sender = sender;
    notification.wParam = wParam;
    notification.lParam = lParam;
    // A handler may add or remove notifiers.
    const std::vector<INotify*> notifiers = m_notifiers;
    for (INotify* notifier : notifiers) notifier->Notify(notification);
}

bool PaintManager::SetTimer(Control* control, unsigned id, unsigned milliseconds) {
    if (control == nullptr) return false;
    for (const auto& timer : m_timers) {
        if (timer.second.control == control && timer.second.id == id) {
            // Started again: the same system timer with the new period.
            if (m_host != nullptr) m_host->StopTimer(timer.first);
            return m_host == nullptr || m_host->StartTimer(timer.first, milliseconds);
        }
    }
    while (m_timers.count(m_nextTimerId) != 0 || m_nextTimerId < kFirstKitTimerId) ++m_nextTimerId;
    const unsigned kitId = m_nextTimerId++;
    if (m_host != nullptr && !m_host->StartTimer(kitId, milliseconds)) return false;
    m_timers[kitId] = {control, id};
    return true;
}

bool PaintManager::KillTimer(Control* control, unsigned id) {
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->second.control == control && it->second.id == id) {
            if (m_host != nullptr) m_host->StopTimer(it->first);
            m_timers.erase(it);
            return true;
        }
    }
    return false;
}

void PaintManager::KillTimers(Control* control) {
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->second.control == control) {
            if (m_host != nullptr) m_host->StopTimer(it->first);
            it = m_timers.erase(it);
        } else {
            ++it;
        }
    }
}

bool PaintManager::OnTimer(unsigned kitId) {
    const auto found = m_timers.find(kitId);
    if (found == m_timers.end()) return false;
    const Timer timer = found->second;
    SendNotify(timer.control, kNotifyTimer, timer.id);
    return true;
}

Size PaintManager::MeasureText(int fontId, const std::wstring& text, int maxWidth, unsigned format) const {
    ITextRenderer* renderer = m_host != nullptr ? m_host->TextRenderer() : nullptr;
    if (renderer == nullptr) return Size();
    return renderer->Measure(GetFont(fontId), text, maxWidth, format);
}

void PaintManager::ForgetControl(Control* control) {
    if (m_hot == control) m_hot = nullptr;
    if (m_pushed == control) m_pushed = nullptr;
    if (m_focus == control) m_focus = nullptr;
    KillTimers(control);
}

void PaintManager::ControlHidden(Control* control) {
    if (m_hot != nullptr && IsWithin(m_hot, control)) SetHot(nullptr);
    if (m_pushed != nullptr && IsWithin(m_pushed, control)) {
        m_pushed->OnButtonUp({-1, -1}, false);
        m_pushed = nullptr;
    }
    if (m_focus != nullptr && IsWithin(m_focus, control)) SetFocus(nullptr);
}

}  // namespace uikit
