// The process's one manager, on the real machine with the real engine.
#include "downloader/downloader_manager.h"
#include "downloader/multi_downloader.h"
#include "installer/pym_mgr.h"

PymMgr& PymMgr::Global() {
    // Made on first use and never destroyed: Shutdown ends what runs, and
    // nothing of the manager is left to run at the process's exit.
    static PymMgr* const manager = new PymMgr(
        *MakeSystemPlatform().release(),
        std::unique_ptr<ns_ZEB::IDownloaderManager>(new ns_ZEB::DownloaderManager(ns_ZEB::MultiDownloaderFactory())));
    return *manager;
}
