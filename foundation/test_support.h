// Helpers shared by the foundation's tests.
#pragma once

#include <string>

namespace testing_support {

// A fresh empty folder under the system's temporary folder, removed with all
// its content when the object goes. Path() ends with "\".
class ScratchDir {
public:
    explicit ScratchDir(const std::wstring& nameHint = L"pymtest");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
};

// Whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

}  // namespace testing_support
