// Where packages are saved: the config folder's first choice (an existing
// brand download folder, else the largest drive's), the largest drive, and
// the search through every folder these rules can choose, by which a resumed
// run finds its partial file. Each runs on any thread and keeps no state;
// the machine is asked through the platform seam.
#pragma once

#include <functional>
#include <string>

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

// The first folder GetDefaultSaveFolder and GetSaveFolderOnLargestDrive can
// give that `fits`, or "": each fixed drive's download folder, then the
// all-users documents', the program's and the temporary folder's brand
// folders. Asking for a brand folder makes it, so those are asked for only
// when no drive's folder fits.
std::wstring FindSaveFolder(IPlatform& platform, const std::wstring& brand,
                            const std::function<bool(const std::wstring&)>& fits);
