// The language manager's Windows part: the UI-text resource of the program's
// own module and the machine's locales.
#include <windows.h>

#include "foundation/lang_mgr.h"

LocaleIds MachineLocaleIds() { return {GetSystemDefaultLCID(), GetUserDefaultLCID()}; }

bool LoadUiTextsResource(std::string* bytes) {
    if (bytes == nullptr) return false;
    bytes->clear();
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(kUiTextsResourceId), L"XML");
    if (info == nullptr) return false;
    const DWORD size = SizeofResource(module, info);
    HGLOBAL loaded = LoadResource(module, info);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr || size == 0) return false;
    bytes->assign(static_cast<const char*>(data), size);
    return true;
}
