#include "tools/fakes/fake_package.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "foundation/digest.h"
#include "foundation/path.h"
#include "foundation/sys.h"

namespace {

const char kFooterTag[] = "\nPYMFAKE ";
constexpr size_t kFooterTagSize = sizeof(kFooterTag) - 1;
constexpr size_t kFooterDigits = 10;

std::string Footer(size_t behaviourSize) {
    char digits[kFooterDigits + 1] = {};
    snprintf(digits, sizeof(digits), "%010zu", behaviourSize);
    return std::string(kFooterTag) + digits + "\n";
}

void AppendPadding(std::string& out, uint64_t count) {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    out.reserve(out.size() + count);
    for (uint64_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        out.push_back(static_cast<char>(state >> 56));
    }
}

}  // namespace

std::string MakeFakePackage(const std::string& image, const std::string& behaviourJson, uint64_t padTo,
                            std::string& error) {
    const nlohmann::json behaviour = nlohmann::json::parse(behaviourJson, nullptr, false);
    if (!behaviour.is_object()) {
        error = "the behaviour is no JSON object";
        return std::string();
    }
    const std::string text = behaviour.dump();
    const uint64_t bare = image.size() + text.size() + kFakeFooterSize;
    if (padTo != 0 && padTo < bare) {
        error = "the package needs " + std::to_string(bare) + " bytes, more than the size asked for";
        return std::string();
    }
    std::string package = image;
    if (padTo != 0) AppendPadding(package, padTo - bare);
    package += text;
    package += Footer(text.size());
    return package;
}

std::string WriteFakePackageFile(const std::wstring& imagePath, const std::string& behaviourJson,
                                 const std::wstring& outPath, uint64_t padTo, std::string& error) {
    std::string image;
    if (!ReadWholeFile(imagePath, &image)) {
        error = "cannot read the image";
        return std::string();
    }
    const std::string package = MakeFakePackage(image, behaviourJson, padTo, error);
    if (package.empty()) return std::string();
    FILE* out = sys::OpenFile(outPath, "wb");
    if (!out) {
        error = "cannot create the package file";
        return std::string();
    }
    const bool written = fwrite(package.data(), 1, package.size(), out) == package.size();
    if (fclose(out) != 0 || !written) {
        error = "cannot write the package file";
        return std::string();
    }
    return Md5Hex(package);
}

bool ParseFakeFooter(const std::string& footer, uint64_t& behaviourSize) {
    if (footer.size() != kFakeFooterSize || footer.compare(0, kFooterTagSize, kFooterTag) != 0 ||
        footer.back() != '\n') {
        return false;
    }
    uint64_t size = 0;
    for (size_t i = kFooterTagSize; i < kFooterTagSize + kFooterDigits; ++i) {
        if (footer[i] < '0' || footer[i] > '9') return false;
        size = size * 10 + static_cast<uint64_t>(footer[i] - '0');
    }
    behaviourSize = size;
    return true;
}

bool ReadFakeBehaviour(const std::wstring& path, nlohmann::json& behaviour, std::string& error) {
    const sys::FileHandle file = sys::OpenFileHandle(path, sys::FileOpen::kReadShared);
    if (file == sys::kNoFile) {
        error = "cannot open the program file";
        return false;
    }
    const int64_t size = sys::FileLength(file);
    std::string footer(kFakeFooterSize, '\0');
    uint64_t textSize = 0;
    bool ok = true;
    if (size < static_cast<int64_t>(kFakeFooterSize) ||
        !sys::ReadAt(file, size - static_cast<int64_t>(kFakeFooterSize), &footer[0],
                     static_cast<int64_t>(kFakeFooterSize)) ||
        !ParseFakeFooter(footer, textSize)) {
        behaviour = nlohmann::json::object();
    } else if (textSize > static_cast<uint64_t>(size) - kFakeFooterSize) {
        error = "the footer announces more bytes than the file has";
        ok = false;
    } else {
        std::string text(static_cast<size_t>(textSize), '\0');
        const int64_t offset = size - static_cast<int64_t>(kFakeFooterSize + textSize);
        if (textSize != 0 && !sys::ReadAt(file, offset, &text[0], static_cast<int64_t>(textSize))) {
            error = "cannot read the behaviour";
            ok = false;
        } else {
            behaviour = nlohmann::json::parse(text, nullptr, false);
            if (!behaviour.is_object()) {
                error = "the behaviour is no JSON object";
                ok = false;
            }
        }
    }
    sys::CloseFileHandle(file);
    return ok;
}

nlohmann::json BehaviourForRun(const nlohmann::json& behaviour, int run) {
    nlohmann::json values = behaviour.is_object() ? behaviour : nlohmann::json::object();
    values.erase("runs");
    const auto runs = behaviour.find("runs");
    if (runs != behaviour.end() && runs->is_array() && run >= 0 && static_cast<size_t>(run) < runs->size()) {
        const nlohmann::json& entry = (*runs)[static_cast<size_t>(run)];
        if (entry.is_object()) {
            for (auto it = entry.begin(); it != entry.end(); ++it) values[it.key()] = it.value();
        }
    }
    return values;
}

std::vector<nlohmann::json> ReadFakeRecords(const std::wstring& path) {
    std::vector<nlohmann::json> records;
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) return records;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        nlohmann::json record = nlohmann::json::parse(bytes.substr(start, end - start), nullptr, false);
        if (record.is_object()) records.push_back(std::move(record));
        start = end + 1;
    }
    return records;
}

std::vector<nlohmann::json> WaitForFakeRecords(const std::wstring& path, size_t count) {
    std::vector<nlohmann::json> records;
    for (int i = 0; i < 200; ++i) {
        records = ReadFakeRecords(path);
        if (records.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return records;
}
