// A small program for the tests of the process functions: what it does comes
// from its arguments, a sequence of commands carried out in order.
//
//   exit N                 end with exit code N (decimal, may be negative)
//   sleep MS               sleep MS milliseconds
//   hang                   sleep for ever
//   print TEXT             write TEXT and a line end to the standard output
//   touch PATH             create (or empty) the file PATH
//   pidfile PATH           write the process id as decimal text into PATH
//   nfwchk ok|fail         answer as the .NET checker does: its eleven lines
//                          and 0, or two lines, its error line and -1
//   hkcu-dword KEY NAME V  go on only when HKCU\KEY holds the DWORD NAME = V;
//                          V "none" means the value must be absent
//   whereami PATH          write into PATH (UTF-8 lines): "image=" its own
//                          path, "dacl=" its folder's access list (SDDL),
//                          "layer=" its compatibility layer (HKLM), then
//                          "file=" each name in its folder
//
// Without an "exit" it ends with 0. A failed expectation ends it with 5, an
// unknown command or a missing argument with 3, before anything else is done.
//
// Started as "NFWCHK.exe" without arguments (where the installer puts the
// .NET checker) it ends with 0 only when its own file and the
// "NFWCHK.exe.config" beside it are there and refuse to be opened for
// writing or deleting while it runs, else with 6.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

constexpr int kUsage = 3;
constexpr int kExpectationFailed = 5;

const wchar_t* const kCheckedAssemblies[] = {
    L"System.Drawing",
    L"System.Xml",
    L"System.Windows.Forms",
    L"System.Configuration",
    L"System.Management",
    L"System.Transactions",
    L"System.Data",
    L"Accessibility",
    L"System.ServiceProcess",
    L"System.Configuration.Install",
    L"System.Runtime.Serialization.Formatters.Soap",
};

bool TouchFile(const wchar_t* path, const std::string& content) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != 0;
    CloseHandle(file);
    return ok;
}

int AnswerAsChecker(bool healthy) {
    if (healthy) {
        for (const wchar_t* name : kCheckedAssemblies) wprintf(L".Net Framework 2.0 %ls is well.\n", name);
        return 0;
    }
    wprintf(L".Net Framework 2.0 %ls is well.\n", kCheckedAssemblies[0]);
    wprintf(L".Net Framework 2.0 %ls is well.\n", kCheckedAssemblies[1]);
    wprintf(L"Check .Net Framework 2.0 Error:%ls\n", L"stand-in failure");
    return -1;
}

bool HkcuDwordIs(const wchar_t* key, const wchar_t* name, const wchar_t* expected) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LONG rc = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(handle);
    if (wcscmp(expected, L"none") == 0) return rc == ERROR_FILE_NOT_FOUND;
    return rc == ERROR_SUCCESS && type == REG_DWORD && value == wcstoul(expected, nullptr, 10);
}

// Whether the file exists and no one may write or delete it now.
bool IsLockedAgainstWriting(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    for (DWORD access : {static_cast<DWORD>(GENERIC_WRITE), static_cast<DWORD>(DELETE)}) {
        HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return false;
        }
    }
    return true;
}

int AnswerAsLockedChecker() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring path = self;
    const bool locked = IsLockedAgainstWriting(path) && IsLockedAgainstWriting(path + L".config");
    return locked ? 0 : 6;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// What a program sees of where it runs: its path, its folder's access list,
// its compatibility layer and its neighbours.
bool WriteWhereAmI(const wchar_t* path) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring image = self;
    const std::wstring folder = image.substr(0, image.find_last_of(L'\\'));
    std::string text = "image=" + Utf8(image) + "\n";
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring sddl;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) == ERROR_SUCCESS) {
        wchar_t* textual = nullptr;
        if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                 &textual, nullptr)) {
            sddl = textual;
            LocalFree(textual);
        }
        LocalFree(descriptor);
    }
    text += "dacl=" + Utf8(sddl) + "\n";
    wchar_t layer[260] = {};
    DWORD size = sizeof(layer);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers",
                     image.c_str(), RRF_RT_REG_SZ, nullptr, layer, &size) != ERROR_SUCCESS) {
        layer[0] = L'\0';
    }
    text += "layer=" + Utf8(layer) + "\n";
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") text += "file=" + Utf8(name) + "\n";
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return TouchFile(path, text);
}

bool RunsAsChecker() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const wchar_t* name = wcsrchr(self, L'\\');
    return name != nullptr && _wcsicmp(name + 1, L"NFWCHK.exe") == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 1 && RunsAsChecker()) return AnswerAsLockedChecker();

    // Check the whole line first, so a line meant for another program does nothing.
    struct Arity {
        const wchar_t* name;
        int count;
    };
    const Arity commands[] = {{L"exit", 1},    {L"sleep", 1},  {L"hang", 0},       {L"print", 1},   {L"touch", 1},
                              {L"pidfile", 1}, {L"nfwchk", 1}, {L"hkcu-dword", 3}, {L"whereami", 1}};
    for (int i = 1; i < argc;) {
        int count = -1;
        for (const Arity& command : commands) {
            if (wcscmp(argv[i], command.name) == 0) count = command.count;
        }
        if (count < 0 || i + count >= argc) {
            fwprintf(stderr, L"testprog: bad command line at \"%ls\"\n", argv[i]);
            return kUsage;
        }
        i += 1 + count;
    }

    for (int i = 1; i < argc; ++i) {
        const std::wstring command = argv[i];
        if (command == L"exit") {
            return static_cast<int>(wcstol(argv[++i], nullptr, 10));
        } else if (command == L"sleep") {
            Sleep(static_cast<DWORD>(wcstoul(argv[++i], nullptr, 10)));
        } else if (command == L"hang") {
            for (;;) Sleep(INFINITE);
        } else if (command == L"print") {
            wprintf(L"%ls\n", argv[++i]);
            fflush(stdout);
        } else if (command == L"touch") {
            if (!TouchFile(argv[++i], std::string())) return kExpectationFailed;
        } else if (command == L"pidfile") {
            if (!TouchFile(argv[++i], std::to_string(GetCurrentProcessId()))) return kExpectationFailed;
        } else if (command == L"nfwchk") {
            const int code = AnswerAsChecker(wcscmp(argv[++i], L"ok") == 0);
            fflush(stdout);
            return code;
        } else if (command == L"whereami") {
            if (!WriteWhereAmI(argv[++i])) return kExpectationFailed;
        } else if (command == L"hkcu-dword") {
            if (!HkcuDwordIs(argv[i + 1], argv[i + 2], argv[i + 3])) return kExpectationFailed;
            i += 3;
        }
    }
    return 0;
}
