#include "installer/testing/platform_fake.h"

#include <nlohmann/json.hpp>

#include "foundation/digest.h"
#include "foundation/process.h"
#include "foundation/system_info.h"
#include "foundation/text.h"

namespace {

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

std::wstring AsFolder(const std::wstring& path) { return path.empty() || path.back() == L'\\' ? path : path + L"\\"; }

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The folder that holds the path ("C:\a\b.txt" gives "C:\a\").
std::wstring Parent(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\', path.empty() ? 0 : path.size() - 2);
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring Wide(const nlohmann::json& value) { return Utf8ToWide(value.get<std::string>()); }

// A file's content: its bytes, or zeros of its size when they are not known.
std::string ContentOf(const FakePlatform::File& file) {
    return file.hasBytes ? file.bytes : std::string(static_cast<size_t>(std::max<int64_t>(0, file.size)), '\0');
}

}  // namespace

bool NoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const wchar_t x = Lower(a[i]), y = Lower(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

namespace {

// FromJson's reading; a nested member of another type than the one asked
// for throws (the JSON library's value() does).
bool ReadFacts(const std::string& text, FakePlatform* out, std::string* problem) {
    using Drive = FakePlatform::Drive;
    using File = FakePlatform::File;
    using InstalledProduct = FakePlatform::InstalledProduct;
    const nlohmann::json facts = nlohmann::json::parse(text, nullptr, false);
    if (!facts.is_object()) {
        *problem = "the machine facts are no JSON object";
        return false;
    }
    std::string bad;  // the first member of the wrong form
    // The member when it is there and of the expected kind; null otherwise
    // (a member of another kind is noted in `bad`).
    const auto member = [&](const char* name, nlohmann::json::value_t kind) -> const nlohmann::json* {
        const auto it = facts.find(name);
        if (it == facts.end()) return nullptr;
        const bool fits = it->type() == kind || (kind == nlohmann::json::value_t::number_unsigned && it->is_number());
        if (!fits) {
            if (bad.empty()) bad = name;
            return nullptr;
        }
        return &*it;
    };
    using Kind = nlohmann::json::value_t;
    const auto text_of = [&](const char* name, std::wstring* target) {
        if (const nlohmann::json* value = member(name, Kind::string)) *target = Wide(*value);
    };
    const auto folders_of = [&](const char* name, std::set<std::wstring, NoCaseLess>* target) {
        if (const nlohmann::json* list = member(name, Kind::array)) {
            for (const auto& item : *list) {
                if (item.is_string()) target->insert(AsFolder(Wide(item)));
            }
        }
    };
    const auto flag_of = [&](const char* name, bool* target) {
        if (const nlohmann::json* value = member(name, Kind::boolean)) *target = value->get<bool>();
    };

    flag_of("wow64", &out->wow64);
    flag_of("sibling_installed", &out->siblingInstalled);
    text_of("windows_folder", &out->windowsFolder);
    text_of("temp_folder", &out->tempFolder);
    text_of("common_documents", &out->commonDocuments);
    text_of("exe_folder", &out->exeFolder);
    text_of("shell_local_appdata", &out->shellLocalAppData);
    text_of("client_sign", &out->clientSign);
    text_of("default_channel", &out->defaultChannel);
    folders_of("folders", &out->folders);
    folders_of("unwritable", &out->unwritable);
    if (const nlohmann::json* environment = member("environment", Kind::object)) {
        for (const auto& item : environment->items()) {
            if (item.value().is_string()) out->environment[Utf8ToWide(item.key())] = Wide(item.value());
        }
    }
    if (const nlohmann::json* locale = member("locale", Kind::object)) {
        out->locales = {locale->value("system", 0u), locale->value("user", 0u)};
    }
    if (const nlohmann::json* drives = member("drives", Kind::array)) {
        for (const auto& item : *drives) {
            if (!item.is_object() || !item.contains("root") || !item["root"].is_string()) continue;
            Drive drive;
            drive.root = AsFolder(Wide(item["root"]));
            drive.type = Utf8ToWide(item.value("type", std::string("fixed")));
            drive.free = item.value("free", static_cast<uint64_t>(0));
            out->drives.push_back(drive);
        }
    }
    if (const nlohmann::json* files = member("files", Kind::object)) {
        for (const auto& item : files->items()) {
            File file;
            if (item.value().is_number_unsigned()) {
                file.size = item.value().get<int64_t>();
            } else if (item.value().is_string()) {
                file.bytes = item.value().get<std::string>();
                file.size = static_cast<int64_t>(file.bytes.size());
                file.hasBytes = true;
            } else {
                continue;
            }
            out->files[Utf8ToWide(item.key())] = file;
        }
    }
    if (const nlohmann::json* products = member("installed_products", Kind::array)) {
        for (const auto& item : *products) {
            if (!item.is_object()) continue;
            InstalledProduct product;
            product.brand = Utf8ToWide(item.value("brand", std::string()));
            product.id = item.value("id", 0);
            product.installPath = Utf8ToWide(item.value("install_path", std::string()));
            out->installedProducts.push_back(product);
        }
    }
    if (const nlohmann::json* lines = member("dotnet", Kind::array)) {
        for (const auto& item : *lines) {
            if (!item.is_object()) continue;
            InstalledDotNet line;
            line.line = item.value("line", 0);
            line.version = Utf8ToWide(item.value("version", std::string()));
            line.release = item.value("release", 0u);
            out->dotnet.push_back(line);
        }
    }
    if (const nlohmann::json* outcome = member("dotnet_checker", Kind::string)) {
        const std::string value = outcome->get<std::string>();
        if (value == "passes") {
            out->checkerOutcome = DotNetCheckerRun::kPassed;
        } else if (value == "fails") {
            out->checkerOutcome = DotNetCheckerRun::kFailed;
        } else if (value == "unwritable") {
            out->checkerOutcome = DotNetCheckerRun::kNotWritten;
        } else if (bad.empty()) {
            bad = "dotnet_checker";
        }
    }
    if (const nlohmann::json* clipboard = member("clipboard", Kind::string))
        out->clipboard = clipboard->get<std::string>();
    if (const nlohmann::json* version = member("program_version", Kind::string)) {
        const VersionParts parts = ParseVersion(Wide(*version));
        for (int i = 0; i < 4; ++i) out->programVersion[i] = static_cast<uint16_t>(parts[i]);
        out->hasProgramVersion = true;
    }
    if (const nlohmann::json* resources = member("resources", Kind::object)) {
        for (const auto& item : resources->items()) {
            if (item.value().is_string()) out->resources[Utf8ToWide(item.key())] = item.value().get<std::string>();
        }
    }
    if (!bad.empty()) {
        *problem = "the machine facts' member \"" + bad + "\" has the wrong form";
        return false;
    }
    return true;
}

}  // namespace

bool FakePlatform::FromJson(const std::string& text, FakePlatform* out, std::string* problem) {
    try {
        return ReadFacts(text, out, problem);
    } catch (const nlohmann::json::exception& error) {
        *problem = std::string("the machine facts hold a member of the wrong form (") + error.what() + ")";
        return false;
    }
}

std::vector<FakePlatform::CheckerCall> FakePlatform::CheckerCalls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_checkerCalls;
}

std::vector<std::wstring> FakePlatform::DeletedFiles() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_deletedFiles;
}

std::vector<std::wstring> FakePlatform::ChannelRecords() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_channelRecords;
}

std::vector<FakePlatform::InstallerCall> FakePlatform::InstallerCalls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_installerCalls;
}

std::vector<ShellStart> FakePlatform::ShellStarts() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_shellStarts;
}

std::vector<std::wstring> FakePlatform::HiddenStarts() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_hiddenStarts;
}

std::vector<std::wstring> FakePlatform::CompatLayers() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_compatLayers;
}

bool FakePlatform::HasFolder(const std::wstring& folder) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return IsDirectoryLocked(folder);
}

bool FakePlatform::HasFile(const std::wstring& path) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return files.count(path) > 0;
}

std::string FakePlatform::FileBytes(const std::wstring& path) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = files.find(path);
    return it == files.end() ? std::string() : it->second.bytes;
}

void FakePlatform::PutFile(const std::wstring& path, const std::string& bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    File file;
    file.bytes = bytes;
    file.size = static_cast<int64_t>(bytes.size());
    file.hasBytes = true;
    files[path] = file;
}

bool FakePlatform::DriveKnownLocked(const std::wstring& path) const {
    for (const Drive& drive : drives) {
        if (StartsWithNoCase(path, drive.root)) return true;
    }
    return false;
}

bool FakePlatform::IsDirectoryLocked(const std::wstring& path) const {
    if (path.empty()) return false;
    const std::wstring folder = AsFolder(path);
    for (const Drive& drive : drives) {
        if (EqualsNoCase(drive.root, folder)) return true;
    }
    return folders.count(folder) > 0;
}

bool FakePlatform::CreateChainLocked(const std::wstring& path) {
    if (path.empty()) return true;
    const std::wstring folder = AsFolder(path);
    if (!DriveKnownLocked(folder)) return false;
    for (size_t slash = folder.find(L'\\'); slash != std::wstring::npos; slash = folder.find(L'\\', slash + 1)) {
        const std::wstring prefix = folder.substr(0, slash + 1);
        if (IsDirectoryLocked(prefix)) continue;
        if (unwritable.count(Parent(prefix)) > 0) return false;
        folders.insert(prefix);
    }
    return true;
}

std::wstring FakePlatform::MakeBrandDirLocked(const std::wstring& base, const std::wstring& brand) {
    const std::wstring folder = BrandFolderPath(base, brand);
    if (!folder.empty()) CreateChainLocked(folder);
    return folder;
}

bool FakePlatform::IsWow64() { return wow64; }

bool FakePlatform::ProgramFilesDirs(std::wstring* first, std::wstring* second) {
    const auto lookup = [this](const std::wstring& name, std::wstring* value) {
        const auto it = environment.find(name);
        if (it == environment.end()) return false;
        *value = it->second;
        return true;
    };
    return ChooseProgramFilesDirs(lookup, *first, *second);
}

std::wstring FakePlatform::WindowsFolder() { return windowsFolder; }
std::wstring FakePlatform::TempDir() { return tempFolder; }

std::wstring FakePlatform::CommonDocumentsBrandDir(const std::wstring& brand) {
    std::lock_guard<std::mutex> guard(m_lock);
    return MakeBrandDirLocked(commonDocuments, brand);
}

std::wstring FakePlatform::TempBrandDir(const std::wstring& brand) {
    std::lock_guard<std::mutex> guard(m_lock);
    return MakeBrandDirLocked(tempFolder, brand);
}

std::wstring FakePlatform::ExeBrandDir(const std::wstring& brand) {
    std::lock_guard<std::mutex> guard(m_lock);
    return MakeBrandDirLocked(exeFolder, brand);
}

std::wstring FakePlatform::ShellUserLocalAppData() { return shellLocalAppData; }
LocaleIds FakePlatform::Locales() { return locales; }

std::vector<std::wstring> FakePlatform::FixedDrives() {
    std::vector<std::wstring> roots;
    for (const Drive& drive : drives) {
        if (drive.type == L"fixed") roots.push_back(drive.root);
    }
    return roots;
}

uint64_t FakePlatform::DiskFreeBytes(const std::wstring& folder) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!IsDirectoryLocked(folder)) return 0;
    for (const Drive& drive : drives) {
        if (StartsWithNoCase(folder, drive.root)) return drive.free;
    }
    return 0;
}

bool FakePlatform::IsDirectory(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    return IsDirectoryLocked(path);
}

bool FakePlatform::IsFolderWritable(const std::wstring& folder, int* error) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!IsDirectoryLocked(folder)) {
        *error = 3;  // the path was not found
        return false;
    }
    if (unwritable.count(AsFolder(folder)) > 0) {
        *error = 5;  // access denied
        return false;
    }
    return true;
}

bool FakePlatform::CreateFolderChain(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    return CreateChainLocked(path);
}

int64_t FakePlatform::FileSize(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = files.find(path);
    return it == files.end() ? -1 : it->second.size;
}

bool FakePlatform::ReadFileBytes(const std::wstring& path, size_t maxBytes, std::string* bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = files.find(path);
    if (it == files.end() || it->second.size < 0 || static_cast<uint64_t>(it->second.size) > maxBytes) return false;
    *bytes = it->second.hasBytes ? it->second.bytes : std::string(static_cast<size_t>(it->second.size), '\0');
    return true;
}

bool FakePlatform::WriteFileReplacing(const std::wstring& path, const std::string& bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    const std::wstring folder = Parent(path);
    if (!IsDirectoryLocked(folder) || unwritable.count(folder) > 0) return false;
    File file;
    file.bytes = bytes;
    file.size = static_cast<int64_t>(bytes.size());
    file.hasBytes = true;
    files[path] = file;
    return true;
}

std::string FakePlatform::FileMd5(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = files.find(path);
    return it == files.end() ? std::string() : Md5Hex(ContentOf(it->second));
}

bool FakePlatform::RemoveFile(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (files.erase(path) > 0) m_deletedFiles.push_back(path);
    return true;
}

std::wstring FakePlatform::InstalledProductPath(const std::wstring& brand, int productId) {
    for (const InstalledProduct& product : installedProducts) {
        if (product.brand == brand && product.id == productId) return product.installPath;
    }
    return std::wstring();
}

bool FakePlatform::IsSiblingProductInstalled() { return siblingInstalled; }

bool FakePlatform::IsDotNetInstalled(const std::wstring& required) { return DotNetInstalledMeets(dotnet, required); }

std::wstring FakePlatform::ClientSign(const std::wstring&) { return clientSign; }

void FakePlatform::WriteChannelRecord(const std::wstring& productId, const std::wstring& appId,
                                      const std::wstring& channel) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_channelRecords.push_back(productId + L"|" + appId + L"|" + channel);
}

std::wstring FakePlatform::DefaultChannel() { return defaultChannel; }

std::string FakePlatform::ClipboardText(size_t maxBytes, bool* longer) {
    const std::string text = clipboard.substr(0, clipboard.find('\0'));
    *longer = text.size() > maxBytes;
    return text.substr(0, maxBytes);
}

DotNetCheckerRun FakePlatform::RunDotNetChecker(const std::wstring& baseFolder, const std::string& checker,
                                                const std::string& configuration) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_checkerCalls.push_back({baseFolder, checker, configuration});
    if (!IsDirectoryLocked(baseFolder) || unwritable.count(AsFolder(baseFolder)) > 0) {
        return DotNetCheckerRun::kNotWritten;
    }
    return checkerOutcome;
}

RunExeResult FakePlatform::RunInstaller(const std::wstring& package, const std::wstring& parameters,
                                        const std::vector<std::string>& acceptedMd5, const std::wstring& compatLayer) {
    InstallerCall call{package, parameters, acceptedMd5, RunExeResult()};
    bool accepted = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = files.find(package);
        if (it == files.end()) {
            call.result = {RunExeStatus::CannotOpen, kRunExeCannotOpen};
            m_installerCalls.push_back(call);
            return call.result;
        }
        const std::string md5 = Md5Hex(ContentOf(it->second));
        for (const std::string& digest : acceptedMd5) accepted = accepted || Md5HexEquals(md5, digest);
        if (accepted && !compatLayer.empty()) m_compatLayers.push_back(package + L"|" + compatLayer);
    }
    if (!accepted) {
        call.result = {RunExeStatus::DigestMismatch, kRunExeDigestMismatch};
    } else if (!installerStarts) {
        call.result = {RunExeStatus::NotStarted, kRunExeNotStarted};
    } else {
        call.result = {RunExeStatus::Ran, installerExit ? installerExit(call) : 0};
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_installerCalls.push_back(call);
    return call.result;
}

std::wstring FakePlatform::FileVersion(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = fileVersions.find(path);
    return it == fileVersions.end() ? std::wstring() : it->second;
}

int FakePlatform::ShellOpen(const ShellStart& start) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_shellStarts.push_back(start);
    return shellResult;
}

std::wstring FakePlatform::PreferredBrowser() { return preferredBrowser; }
std::wstring FakePlatform::SiblingProductExe() { return siblingExe; }
std::wstring FakePlatform::ProgramPath() { return programPath; }

bool FakePlatform::StartHidden(const std::wstring& commandLine, uint32_t* error) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hiddenStarts.push_back(commandLine);
    if (!hiddenStartWorks) *error = 2;
    return hiddenStartWorks;
}

bool FakePlatform::ResourceBytes(const std::wstring& type, int id, std::string* bytes) {
    const auto it = resources.find(type + L"/" + std::to_wstring(id));
    if (it == resources.end()) return false;
    *bytes = it->second;
    return true;
}

bool FakePlatform::ProgramVersion(uint16_t parts[4]) {
    if (!hasProgramVersion) return false;
    for (int i = 0; i < 4; ++i) parts[i] = programVersion[i];
    return true;
}
