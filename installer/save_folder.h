// Where packages are saved: the config folder's first choice (an existing
// brand download folder, else the largest drive's), the largest drive, and
// the list of every folder these rules can choose, which a resumed run
// searches for its partial file. Each runs on any thread and keeps no state;
// the machine is asked through the platform seam.
#pragma once

#include <string>
#include <vector>

#include "installer/platform.h"

// root + brand + "\Download\" ("Download\" alone for an empty brand).
std::wstring DriveDownloadFolder(const std::wstring& root, const std::wstring& brand);

// Unless skipExisting, the first fixed drive whose download folder exists;
// else the largest drive's folder. A folder that is not writable gives way
// to the brand folder beside the program, then to the one in the temporary
// folder (logged each time; the last is returned even when it fails too).
std::wstring GetDefaultSaveFolder(IPlatform& platform, const std::wstring& brand, bool skipExisting);

// The largest fixed drive's download folder (created), or the all-users
// documents' brand folder when that drive holds Windows; "" when no drive
// has free space.
std::wstring GetSaveFolderOnLargestDrive(IPlatform& platform, const std::wstring& brand);

// The fixed drive with the most free bytes (the first listed on a tie, none
// with 0 free bytes); "" when none qualifies.
std::wstring GetLargestFreeDrive(IPlatform& platform);

// The text equals the first three characters of the Windows folder,
// compared exactly; only "" matches when the Windows folder is unknown.
bool IsOnWindowsDrive(IPlatform& platform, const std::wstring& driveRoot);

// Every folder GetDefaultSaveFolder and GetSaveFolderOnLargestDrive can
// give: each fixed drive's download folder, the all-users documents', the
// program's and the temporary folder's brand folders.
std::vector<std::wstring> SaveFolderCandidates(IPlatform& platform, const std::wstring& brand);
