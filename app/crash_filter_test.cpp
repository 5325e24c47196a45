#include "app/crash_filter.h"

#include <dbghelp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/digest.h"
#include "foundation/path.h"
#include "foundation/test_support.h"
#include "foundation/text.h"
#include "services/analytics_test_support.h"
#include "tools/standin/standin_client.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return GetParentFolder(path);
}

// Sets an environment variable for the children started while it lives.
class EnvironmentValue {
public:
    EnvironmentValue(const wchar_t* name, const std::wstring& value) : m_name(name) {
        wchar_t buffer[MAX_PATH] = {};
        m_had = GetEnvironmentVariableW(name, buffer, MAX_PATH) > 0;
        m_old = buffer;
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~EnvironmentValue() { SetEnvironmentVariableW(m_name, m_had ? m_old.c_str() : nullptr); }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    const wchar_t* m_name;
    bool m_had = false;
    std::wstring m_old;
};

struct ProbeRun {
    bool ended = false;
    DWORD exitCode = 0;
    std::chrono::milliseconds took{0};
};

// Runs the probe with a temporary folder of its own (its log, the local copy
// of the record and the analytics' staging file stay there).
ProbeRun RunProbe(const std::string& mode, std::chrono::milliseconds limit) {
    ScratchDir temp;
    EnvironmentValue tmp(L"TMP", temp.Path());
    EnvironmentValue tempValue(L"TEMP", temp.Path());
    const std::wstring path = ProgramFolder() + L"crash_probe.exe";
    std::wstring line = L"\"" + path + L"\" " + Utf8ToWide(mode);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    ProbeRun run;
    const auto begin = std::chrono::steady_clock::now();
    if (!CreateProcessW(path.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        ADD_FAILURE() << "crash_probe.exe did not start";
        return run;
    }
    CloseHandle(info.hThread);
    run.ended = WaitForSingleObject(info.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    if (run.ended) {
        GetExitCodeProcess(info.hProcess, &run.exitCode);
    } else {
        TerminateProcess(info.hProcess, 99);
        WaitForSingleObject(info.hProcess, 5000);
    }
    CloseHandle(info.hProcess);
    return run;
}

// The code of the exception a minidump records; 0 when it holds no
// exception stream.
uint32_t DumpExceptionCode(const std::string& dump) {
    if (dump.size() < sizeof(MINIDUMP_HEADER)) return 0;
    MINIDUMP_HEADER header;
    memcpy(&header, dump.data(), sizeof(header));
    for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
        const size_t at = header.StreamDirectoryRva + i * sizeof(MINIDUMP_DIRECTORY);
        if (at + sizeof(MINIDUMP_DIRECTORY) > dump.size()) return 0;
        MINIDUMP_DIRECTORY entry;
        memcpy(&entry, dump.data() + at, sizeof(entry));
        if (entry.StreamType != ExceptionStream) continue;
        if (entry.Location.Rva + sizeof(MINIDUMP_EXCEPTION_STREAM) > dump.size()) return 0;
        MINIDUMP_EXCEPTION_STREAM stream;
        memcpy(&stream, dump.data() + entry.Location.Rva, sizeof(stream));
        return stream.ExceptionRecord.ExceptionCode;
    }
    return 0;
}

// The events of every analytics batch the stand-in received.
std::vector<nlohmann::json> AnalyticsEvents(const std::vector<standin::SeenRequest>& requests) {
    std::vector<nlohmann::json> events;
    for (const standin::SeenRequest& r : requests) {
        if (r.path != "/sa") continue;
        std::string payload, base64;
        if (!analytics_test::BatchPayload(r.body, &payload) || !analytics_test::PercentDecodeStrict(payload, &base64)) {
            continue;
        }
        const nlohmann::json batch =
            nlohmann::json::parse(analytics_test::Gunzip(Base64Decode(base64)), nullptr, false);
        if (!batch.is_array()) continue;
        for (const nlohmann::json& event : batch) events.push_back(event);
    }
    return events;
}

std::vector<nlohmann::json> TrackRecords(const std::vector<standin::SeenRequest>& requests) {
    std::vector<nlohmann::json> records;
    for (const standin::SeenRequest& r : requests) {
        if (r.path == "/rest/v2/downloader/track") records.push_back(nlohmann::json::parse(r.body, nullptr, false));
    }
    return records;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class CrashProbe : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Ready()) << server.Problem();
        server.Reset();
        const std::string settings = "{\"platform.host\":\"" + server.Url("http", "/") + "\",\"analytics.server1\":\"" +
                                     server.Url("http", "") + "\",\"analytics.project\":\"pym\"}";
        ASSERT_TRUE(WriteFileBytes(scratch.Path() + L"settings.json", settings));
        // An earlier dump is replaced, never appended to.
        ASSERT_TRUE(WriteFileBytes(dumpPath, "an earlier dump"));
    }

    standin::StandIn server;
    ScratchDir scratch;
    const std::wstring dumpPath = CrashDumpPath(ProgramFolder() + L"crash_probe.exe");
    EnvironmentValue settingsFile{L"PYM_SETTINGS_FILE", scratch.Path() + L"settings.json"};
};

TEST(CrashFilter, DumpLiesBesideTheProgram) {
    EXPECT_EQ(CrashDumpPath(L"C:\\Users\\ana\\Downloads\\Pym.exe"), L"C:\\Users\\ana\\Downloads\\Pym.exe.dmp");
    EXPECT_EQ(CrashDumpPath(L"P:\\bin\\salvadex_setup"), L"P:\\bin\\salvadex_setup.dmp");
}

TEST(CrashFilter, ModuleAndSectionOfAnAddress) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring module, section;
    uint32_t offset = 0;

    // Code of this program: its own file, ".text", the offset from that section.
    const auto code = reinterpret_cast<uintptr_t>(&DumpExceptionCode);
    ASSERT_TRUE(FindModuleSection(code, &module, &offset, &section));
    EXPECT_EQ(module, self);
    EXPECT_EQ(section, L".text");
    const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_SECTION_HEADER* text = IMAGE_FIRST_SECTION(nt);
    while (memcmp(text->Name, ".text", 6) != 0) ++text;
    EXPECT_EQ(offset, code - reinterpret_cast<uintptr_t>(base) - text->VirtualAddress);

    // A system library's code.
    const auto system = reinterpret_cast<uintptr_t>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "Sleep"));
    ASSERT_TRUE(FindModuleSection(system, &module, &offset, &section));
    EXPECT_EQ(_wcsicmp(GetFileNameOnly(module, true).c_str(), L"kernel32.dll"), 0) << module;

    // Free memory and memory of no module.
    void* heap = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(heap, nullptr);
    EXPECT_FALSE(FindModuleSection(reinterpret_cast<uintptr_t>(heap), &module, &offset, &section));
    VirtualFree(heap, 0, MEM_RELEASE);
    EXPECT_FALSE(FindModuleSection(reinterpret_cast<uintptr_t>(heap), &module, &offset, &section));
    EXPECT_FALSE(FindModuleSection(0, &module, &offset, &section));
}

// Every kind of crash: the dump first, the track record with close type 5
// and the crash fields, and the analytics crash event; the process ends
// with the crash's code.
TEST_F(CrashProbe, EachKindOfCrashTakesThePath) {
    struct Case {
        const char* mode;
        DWORD code;
    };
    const Case cases[] = {
        {"access", EXCEPTION_ACCESS_VIOLATION}, {"throw", kCrashCodeUncaughtException},
        {"purecall", kCrashCodePureCall},       {"guarded", kCrashCodeUncaughtException},
        {"twice", EXCEPTION_ACCESS_VIOLATION},  {"window", kCrashCodeUncaughtException},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        server.Reset();
        ASSERT_TRUE(WriteFileBytes(dumpPath, "an earlier dump"));
        const ProbeRun run = RunProbe(c.mode, std::chrono::seconds(60));
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, c.code);

        const std::string dump = ReadFileBytes(dumpPath);
        EXPECT_EQ(dump.substr(0, 4), "MDMP");
        EXPECT_EQ(DumpExceptionCode(dump), c.code);

        const auto requests = server.Requests();
        const auto records = TrackRecords(requests);
        ASSERT_EQ(records.size(), 1u);  // one record, also when two threads crash
        const nlohmann::json& record = records[0];
        ASSERT_TRUE(record.is_object());
        EXPECT_EQ(record.value("closetype", ""), "5");
        EXPECT_EQ(record.value("crash", ""), "1");
        EXPECT_EQ(record.value("crashcode", ""), std::to_string(c.code));
        EXPECT_EQ(record.value("downstate", ""), "1016");  // still downloading when it crashed
        EXPECT_TRUE(EndsWith(record.value("crashfilename", ""), "\\crash_probe.exe")) << record.dump();
        EXPECT_EQ(record.value("crashsection", ""), ".text");

        int crashEvents = 0;
        for (const nlohmann::json& event : AnalyticsEvents(requests)) {
            if (event.value("event", "") != "downloader_crash") continue;
            ++crashEvents;
            const nlohmann::json& p = event["properties"];
            EXPECT_EQ(p.value("crashaddr", ""), record.value("crashattr", "?"));
            EXPECT_EQ(p.value("crashoffset", ""), record.value("crashoffset", "?"));
            EXPECT_EQ(p.value("crashsection", ""), ".text");
            EXPECT_TRUE(EndsWith(p.value("crashfilename", ""), "\\crash_probe.exe"));
            EXPECT_EQ(static_cast<DWORD>(p.value("error_code", 0ll)), c.code);
        }
        EXPECT_EQ(crashEvents, 1);
    }
}

// What the report cannot reach does not stop the dump or the end: a run
// without tasks sends no track record; the statistics' lock held by the
// crashed thread, or a report that never returns, still leave the dump and
// the process ends within the crash path's bounds.
TEST_F(CrashProbe, TheDumpAndTheEndDoNotWaitForTheReport) {
    struct Case {
        const char* mode;
        bool analytics;
    };
    const Case cases[] = {{"notasks", true}, {"locked", true}, {"stuck", false}};
    const auto bound = std::chrono::milliseconds(kCrashDumpWaitMs + kCrashReportWaitMs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        server.Reset();
        ASSERT_TRUE(WriteFileBytes(dumpPath, "an earlier dump"));
        const ProbeRun run = RunProbe(c.mode, bound + std::chrono::seconds(20));
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
        EXPECT_LT(run.took, bound + std::chrono::seconds(10));
        const std::string dump = ReadFileBytes(dumpPath);
        EXPECT_EQ(dump.substr(0, 4), "MDMP");
        EXPECT_EQ(DumpExceptionCode(dump), static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION));

        const auto requests = server.Requests();
        EXPECT_TRUE(TrackRecords(requests).empty());
        int crashEvents = 0;
        for (const nlohmann::json& event : AnalyticsEvents(requests)) {
            crashEvents += event.value("event", "") == "downloader_crash" ? 1 : 0;
        }
        EXPECT_EQ(crashEvents, c.analytics ? 1 : 0);
    }
}

}  // namespace
