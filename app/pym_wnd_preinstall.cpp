/*
 * Answers what the pre-install checks ask of the main window, and builds the objects those checks
 * work with. The constructor wraps the manager, adds the analytics and statistics, and hands them
 * with this object to the PreinstallChecks. The checks call back through the interface, and the
 * calls go on to the window or, to raise another process, to the system's list of windows.
 */
#include "app/pym_wnd_preinstall.h"

#include "app/pym_wnd.h"
#include "installer/product_start.h"
#include "services/install_stats.h"
#include "services/sensors_mgr.h"

// The manager's side, with the room check replaced when a test build asks.
class PymWndPreinstall::Manager : public PymMgrPreinstall {
public:
    Manager(PymMgr& mgr, const InstallSpaceCheck& spaceCheck)
        : PymMgrPreinstall(mgr), m_mgr(mgr), m_spaceCheck(spaceCheck) {}
    bool CheckInstallSpace(const std::wstring& folder, bool includeInstall) override {
        // An empty function counts as no replacement and leaves the base class's own check in
        // force.
        if (m_spaceCheck) return m_spaceCheck(m_mgr, folder, includeInstall);
        return PymMgrPreinstall::CheckInstallSpace(folder, includeInstall);
    }

private:
    PymMgr& m_mgr;
    InstallSpaceCheck m_spaceCheck;
};

PymWndPreinstall::PymWndPreinstall(PymWnd& window, PymMgr& mgr, const InstallSpaceCheck& spaceCheck)
    : m_window(window),
      m_manager(new Manager(mgr, spaceCheck)),
      m_analytics(new SensorsPreinstallAnalytics(SensorsMgr::Instance())),
      m_checks(
          new PreinstallChecks(*this, *m_manager, mgr.Platform(), m_system, *m_analytics, InstallStats::Global())) {}

// Defined here, where Manager is a complete type; from the header alone unique_ptr could not
// delete it.
PymWndPreinstall::~PymWndPreinstall() = default;

int PymWndPreinstall::ShowMessageBox(int type, const std::wstring& title, const std::wstring& text,
                                     const std::wstring& okText, const std::wstring& cancelText) {
    return m_window.ShowMessageBox(type, title, text, okText, cancelText);
}

std::wstring PymWndPreinstall::InstallFolderText() {
    // The lambda writes to this local by reference, so the call must have finished before text is
    // returned.
    std::wstring text;
    // The control belongs to the window's thread; from there this runs at once.
    m_window.CallOnWindowThread([this, &text] { text = m_window.edit_install_dir->GetText(); });
    return text;
}

void PymWndPreinstall::SelectFolder() {
    m_window.CallOnWindowThread([this] { m_window.OnSelectFolder(); });
}

void PymWndPreinstall::BringProcessToFront(int processId) {
    EnumWindows(ActivateProcessWindow, static_cast<LPARAM>(processId));
}

std::wstring PymWndPreinstall::UiText(const std::wstring& key) { return m_window.m_lang.GetString(key); }
