#include "tools/fakes/fake_record.h"

#include <tlhelp32.h>

#include <vector>

#include "foundation/dotnet.h"
#include "foundation/text.h"

namespace fakes {

std::wstring BehaviourPath(const nlohmann::json& values, const char* key, const std::wstring& fallback) {
    const auto it = values.find(key);
    if (it == values.end() || !it->is_string()) return fallback;
    const std::wstring raw = Utf8ToWideApi(it->get<std::string>());
    const DWORD needed = ExpandEnvironmentStringsW(raw.c_str(), nullptr, 0);
    if (needed == 0) return raw;
    std::vector<wchar_t> buffer(needed);
    if (ExpandEnvironmentStringsW(raw.c_str(), buffer.data(), needed) == 0) return raw;
    return std::wstring(buffer.data());
}

std::wstring DefaultRecordPath() { return GetModulePath() + L".record.jsonl"; }

std::string Utf8(const std::wstring& text) { return WideToUtf8Api(text); }

nlohmann::json StartFacts() {
    nlohmann::json facts;
    facts["image"] = Utf8(GetModulePath());
    facts["commandLine"] = Utf8(GetCommandLineW());
    wchar_t cwd[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH + 1, cwd);
    facts["cwd"] = Utf8(cwd);
    const DWORD self = GetCurrentProcessId();
    facts["pid"] = self;

    DWORD parent = 0;
    std::wstring parentImage;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
        }
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot, &entry); parent != 0 && more;
             more = Process32NextW(snapshot, &entry)) {
            if (entry.th32ProcessID == parent) parentImage = entry.szExeFile;
        }
        CloseHandle(snapshot);
    }
    facts["parentPid"] = parentImage.empty() ? 0 : parent;
    facts["parentImage"] = Utf8(parentImage);
    return facts;
}

bool AppendRecord(const std::wstring& path, const nlohmann::json& record) {
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    DWORD written = 0;
    const bool ok =
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) != 0 && written == line.size();
    CloseHandle(file);
    return ok;
}

}  // namespace fakes
