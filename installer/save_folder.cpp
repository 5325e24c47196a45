#include "installer/save_folder.h"

#include "foundation/simple_log.h"
#include "foundation/text.h"

std::wstring DriveDownloadFolder(const std::wstring& root, const std::wstring& brand) {
    return root + (brand.empty() ? std::wstring() : brand + L"\\") + L"Download\\";
}

std::wstring GetDefaultSaveFolder(IPlatform& platform, const std::wstring& brand, bool skipExisting) {
    std::wstring result;
    if (!skipExisting) {
        for (const std::wstring& root : platform.FixedDrives()) {
            const std::wstring candidate = DriveDownloadFolder(root, brand);
            if (platform.IsDirectory(candidate)) {
                result = candidate;
                break;
            }
        }
    }
    if (result.empty()) result = GetSaveFolderOnLargestDrive(platform, brand);
    int error = 0;
    if (platform.IsFolderWritable(result, &error)) return result;
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(2, "[WARN] get default folder=[%s] failed, err=[%d].", WideToAcp(result).c_str(), error);
    }
    result = platform.ExeBrandDir(brand);
    if (platform.IsFolderWritable(result, &error)) return result;
    if (g_pSimpleLog) {
        g_pSimpleLog->Log(2, "[WARN] get exe folder=[%s] failed, err=[%d].", WideToAcp(result).c_str(), error);
    }
    result = platform.TempBrandDir(brand);
    if (!platform.IsFolderWritable(result, &error) && g_pSimpleLog) {
        g_pSimpleLog->Log(1, "[ERROR] get temp folder=[%s] failed! err=[%d].", WideToAcp(result).c_str(), error);
    }
    return result;
}

std::wstring GetSaveFolderOnLargestDrive(IPlatform& platform, const std::wstring& brand) {
    const std::wstring drive = GetLargestFreeDrive(platform);
    // Without a drive there is no folder: never a path relative to wherever
    // the process happens to run.
    if (drive.empty()) return std::wstring();
    if (IsOnWindowsDrive(platform, drive)) return platform.CommonDocumentsBrandDir(brand);
    const std::wstring folder = DriveDownloadFolder(drive, brand);
    if (!platform.CreateFolderChain(folder) && g_pSimpleLog) {
        g_pSimpleLog->Log(1, "[ERROR] create folder=[%s] failed!", WideToAcp(folder).c_str());
    }
    return folder;
}

std::wstring GetLargestFreeDrive(IPlatform& platform) {
    std::wstring best;
    uint64_t bestFree = 0;
    for (const std::wstring& root : platform.FixedDrives()) {
        const uint64_t free = platform.DiskFreeBytes(root);
        if (free > bestFree) {
            best = root;
            bestFree = free;
        }
    }
    return best;
}

bool IsOnWindowsDrive(IPlatform& platform, const std::wstring& driveRoot) {
    return driveRoot == platform.WindowsFolder().substr(0, 3);
}

std::wstring FindSaveFolder(IPlatform& platform, const std::wstring& brand,
                            const std::function<bool(const std::wstring&)>& fits) {
    for (const std::wstring& root : platform.FixedDrives()) {
        const std::wstring folder = DriveDownloadFolder(root, brand);
        if (fits(folder)) return folder;
    }
    using BrandFolder = std::wstring (IPlatform::*)(const std::wstring&);
    for (BrandFolder brandFolder :
         {&IPlatform::CommonDocumentsBrandDir, &IPlatform::ExeBrandDir, &IPlatform::TempBrandDir}) {
        const std::wstring folder = (platform.*brandFolder)(brand);
        if (!folder.empty() && fits(folder)) return folder;
    }
    return std::wstring();
}
