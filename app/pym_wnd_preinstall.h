// The main window's side of the pre-install checks (preinstall_checks.h):
// PymWnd's boxes, its folder field and folder picker, the running product
// brought to the front, the UI texts; the manager's and the machine's sides
// are the checks' own adapters.
//
// Threads: the checks of the Install click run on the window's thread. Called
// from another thread (the Download thread of a resumed run), the folder
// field is read and the folder picker runs on the window's thread (where COM
// is a single-threaded apartment), so its result reaches the edit control
// there; the boxes stay modal on the calling thread.
//
// The test build may replace the room check (a full drive in a test); the
// release program has no such replacement.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/preinstall_checks.h"

class PymWnd;
class PymMgr;

// Room for the package (and, with includeInstall, the product) in folder.
using InstallSpaceCheck = std::function<bool(PymMgr& mgr, const std::wstring& folder, bool includeInstall)>;

class PymWndPreinstall : public IPreinstallWindow {
public:
    PymWndPreinstall(PymWnd& window, PymMgr& mgr, const InstallSpaceCheck& spaceCheck);
    ~PymWndPreinstall() override;

    PreinstallChecks& Checks() { return *m_checks; }

    // ---- IPreinstallWindow
    int ShowMessageBox(int type, const std::wstring& title, const std::wstring& text, const std::wstring& okText,
                       const std::wstring& cancelText) override;
    std::wstring InstallFolderText() override;
    void SelectFolder() override;
    void BringProcessToFront(int processId) override;
    std::wstring UiText(const std::wstring& key) override;

private:
    class Manager;

    PymWnd& m_window;
    std::unique_ptr<Manager> m_manager;
    SystemPreinstall m_system;
    std::unique_ptr<SensorsPreinstallAnalytics> m_analytics;
    std::unique_ptr<PreinstallChecks> m_checks;
};
