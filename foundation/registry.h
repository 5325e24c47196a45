// The registry values the installer needs about the machine: the maker's
// records of installed products, a user-level DWORD setting, the sibling
// product's executable and the compatibility layer an installer starts with.
//
// No function keeps state: each opens the keys it needs, closes every key it
// opened and reports failure only through its empty, zero or false result.
// `view` arguments are 0 (the view of this 32-bit program), KEY_WOW64_64KEY
// or KEY_WOW64_32KEY; on 32-bit Windows all three see the same keys.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// root\subkey value `name` as text, when it is a REG_SZ of at most maxChars
// characters (0: any length); the text ends at its first zero character.
// False, and `value` untouched, otherwise.
bool ReadStringValue(HKEY root, const std::wstring& subkey, const std::wstring& name, REGSAM view, std::wstring& value,
                     size_t maxChars = 0);

// Installed-product records: subkeys of any name under root\"Software\" +
// brand, read in the view of this 32-bit program. A record is the product's
// when its "PID" is a REG_DWORD equal to productId and its "InstallInfo" a
// non-empty REG_SZ. The first such record in enumeration order decides: the
// result is true, and `value` gets its value `name` when that is a non-empty
// REG_SZ (texts of up to 254 characters are read).
bool FindInstalledProductValue(const std::wstring& brand, const std::wstring& name, std::wstring& value, int productId,
                               HKEY root = HKEY_LOCAL_MACHINE);
bool HasInstalledProductVersion(const std::wstring& brand, int productId);
// The record's "Version", "InstallName" and "InstallPath"; empty when missing.
std::wstring GetInstalledProductVersion(const std::wstring& brand, int productId);
std::wstring GetInstalledProductName(const std::wstring& brand, int productId);
std::wstring GetInstalledProductPath(const std::wstring& brand, int productId);

// A REG_DWORD in an existing subkey of HKEY_CURRENT_USER; a missing subkey is
// not created and nothing is written.
void SetUserDwordValue(const std::wstring& subkey, const std::wstring& name, DWORD value);
// The value read into a DWORD whatever its type; 0 when it cannot be read or
// is longer than four bytes.
DWORD GetUserDwordValue(const std::wstring& subkey, const std::wstring& name);
// The same read that tells a missing value from a stored 0: false (and
// `value` untouched) when the subkey or the value is missing or does not fit
// four bytes.
bool ReadUserDwordValue(const std::wstring& subkey, const std::wstring& name, DWORD* value);
// Removes a value of an existing subkey of HKEY_CURRENT_USER; true when it is
// gone afterwards (also when it was not there).
bool DeleteUserValue(const std::wstring& subkey, const std::wstring& name);

// The sibling product's record: HKLM "Software\Brantivo\Brantivo Mosaic Hub"
// value "InstallName", the full path of its executable.
extern const wchar_t kSiblingProductKey[];
// Its executable: "InstallName" of the 64-bit view when that names an
// existing file, else of the 32-bit view when that does; else the 32-bit
// view's value, or empty when that cannot be read.
std::wstring GetSiblingProductExe();
bool IsSiblingProductInstalled();
// GetSiblingProductExe for a record at another HKLM subkey.
std::wstring GetSiblingProductExeAt(const std::wstring& subkey);

// Compatibility layers: HKLM, one REG_SZ per program named by its full path.
extern const wchar_t kAppCompatLayersKey[];
// Sets the program's layer (its first 99 characters) in the 64-bit and then
// the 32-bit view, creating the key when missing; failures are ignored.
void SetAppCompatLayer(const std::wstring& path, const std::wstring& layer);
// SetAppCompatLayer for a layers key at another HKLM subkey.
void SetAppCompatLayerAt(const std::wstring& layersKey, const std::wstring& path, const std::wstring& layer);
// Removes the program's layer from both views (a program that is gone).
void ClearAppCompatLayer(const std::wstring& path);

// The machine-wide registration of a class (HKLM "SOFTWARE\Classes\" +
// subkey), never the merged view that HKEY_CLASSES_ROOT gives, which puts
// the user's own classes, writable without elevation, first. The value as
// ReadStringValue reads it, from the 64-bit view, then the 32-bit one.
bool ReadMachineClassString(const std::wstring& subkey, const std::wstring& name, std::wstring& value, size_t maxChars);
