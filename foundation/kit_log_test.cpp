/*
 * Runs the kit logger against real files in scratch folders and checks the bytes and file names it
 * leaves behind. Rotation is driven by calling BackupPass with a chosen time, so no test waits for
 * 23 o'clock. Because destroying a started logger rotates its file too, several tests close the
 * logger's scope before they look at the folder, and others look while it is still alive to keep
 * that last rotation out of the result. The Windows part adds a foreign open handle and a second
 * process, which is this same test program started again with a filter and an environment
 * variable.
 */
#include "foundation/kit_log.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/path.h"
#include "foundation/test_support.h"
#include "foundation/text.h"

namespace {

using kitlog::KitLog;
using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

// The hour alternatives accept "4" and "23" but not "04", which pins the missing leading zero.
// There are no anchors, so the pattern can be joined into longer ones.
const char* const kStamp = R"(\[\d{4}-\d{2}-\d{2} (\d|1\d|2[0-3]):[0-5]\d:[0-5]\d\])";

// The kit log takes narrow names, as fopen does.
std::string Narrow(const std::wstring& path) { return WideToAcp(path); }

// Cuts the folder prefix by length, so `folder` must end in its separator, as the scratch paths
// here do. Sorting makes the result independent of enumeration order and puts "k.log" ahead of
// "k.log.2026-12-21".
std::vector<std::string> ListNames(const std::wstring& folder) {
    std::vector<std::wstring> files;
    EnumFolder(folder, files, false, false);
    std::vector<std::string> names;
    for (const std::wstring& f : files) names.push_back(WideToUtf8(f.substr(folder.size())));
    std::sort(names.begin(), names.end());
    return names;
}

// Hour 23 is the one hour in which BackupPass rotates, and the fixed date makes the backup names
// predictable.
const sys::LocalTime kEvening = {2026, 12, 21, 23, 5, 0};

TEST(KitLog, LineFormatHasNoThreadIdPrefix) {
    ScratchDir dir;
    const std::string path = Narrow(dir.Path() + L"qvduilib.log");
    KitLog log(path, 0);
    // The current name is still empty before Start, so Log returns without creating a file.
    log.Log(3, "[INFO] dropped before the start");
    EXPECT_FALSE(KitLog::FileExists(path));
    log.Start();
    log.Log(3, "[INFO] %d - OnCreate 1", 5312);
    // Level 1 gives the same line shape as level 3, and the empty last argument leaves the space
    // after the comma in place.
    log.Log(1, "[INFO] %d - CDialogBuilder::Create:%s, %s", 7, "skin.xml", "");
    // One call, one stamp: the inner line break becomes CR LF, and the second half gets no prefix
    // of its own.
    log.Log(3, "two\nlines");
    const std::string expected = std::string(kStamp) + R"( \[INFO\] 5312 - OnCreate 1\r\n)" + kStamp +
                                 R"( \[INFO\] 7 - CDialogBuilder::Create:skin\.xml, \r\n)" + kStamp +
                                 R"( two\r\nlines\r\n)";
    // The logger is still alive here; the file can be read at once because Log appends each line
    // directly and keeps no buffer.
    const std::string text = ReadFileBytes(dir.Path() + L"qvduilib.log");
    // regex_match has to cover the whole file, so a line logged before Start would fail it as
    // well.
    EXPECT_TRUE(std::regex_match(text, std::regex(expected))) << text;
}

TEST(KitLog, DisabledOrEmptyNameWritesNothing) {
    ScratchDir dir;
    {
        // The inner scope runs the destructor before the folder is listed. With an empty current
        // name it must skip the exit rotation, which would otherwise create a file.
        KitLog disabled(Narrow(dir.Path() + L"off.log"), 1);
        disabled.Start();
        disabled.Log(3, "[INFO] dropped");
        EXPECT_TRUE(disabled.CurrentFile().empty());
    }
    KitLog empty("", 0);
    // The capture surrounds Start alone, since that is where the empty name is reported.
    testing::internal::CaptureStdout();
    empty.Start();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[simpleLog::Log] log filename is empty\n");
    empty.Log(3, "[INFO] dropped");
    EXPECT_TRUE(ListNames(dir.Path()).empty());
}

TEST(KitLog, BackupNamesCountUpWithinADay) {
    ScratchDir dir;
    const std::string path = Narrow(dir.Path() + L"qvduilib.log");
    // MakeBackupName only probes for existing files and creates none, so the test has to write
    // each name itself before the next call counts up.
    EXPECT_EQ(KitLog::MakeBackupName(path, kEvening), path + ".2026-12-21");
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"qvduilib.log.2026-12-21", "x"));
    EXPECT_EQ(KitLog::MakeBackupName(path, kEvening), path + ".2026-12-21.1");
    ASSERT_TRUE(WriteFileBytes(dir.Path() + L"qvduilib.log.2026-12-21.1", "x"));
    EXPECT_EQ(KitLog::MakeBackupName(path, kEvening), path + ".2026-12-21.2");
    // Single-digit months and days are padded to two digits, and a new date starts again without a
    // counter.
    const sys::LocalTime january = {2027, 1, 2, 23, 0, 0};
    EXPECT_EQ(KitLog::MakeBackupName(path, january), path + ".2027-01-02");
}

// What one look of the backup thread does, by hour and file state.
TEST(KitLog, BackupPassTable) {
    struct Case {
        const char* what;
        int hour;
        const char* content;  // null: no file
        bool rotationHour;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"23:05 with lines: rotated, empty file left", 23, "line\r\n", true, {"k.log", "k.log.2026-12-21"}},
        {"23:05 with an empty file: kept, still the long pause", 23, "", true, {"k.log"}},
        {"23:05 without a file: nothing", 23, nullptr, true, {}},
        {"22:59 with lines: nothing", 22, "line\r\n", false, {"k.log"}},
        {"0:00 with lines: nothing", 0, "line\r\n", false, {"k.log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        if (c.content != nullptr) {
            ASSERT_TRUE(WriteFileBytes(dir.Path() + L"k.log", c.content));
        }
        KitLog log(Narrow(dir.Path() + L"k.log"), 0);
        log.Start();
        sys::LocalTime now = kEvening;
        now.hour = c.hour;
        // The result reports the hour, not whether a file was renamed: an empty or missing log at
        // 23:05 still gives true.
        EXPECT_EQ(log.BackupPass(now), c.rotationHour);
        // Listed while the logger is alive, because its destructor would add another dated copy.
        EXPECT_EQ(ListNames(dir.Path()), c.names);
        // Two names mean a rotation took place: the lines moved to the dated copy and the log was
        // made anew, empty.
        if (c.names.size() == 2) {
            EXPECT_EQ(ReadFileBytes(dir.Path() + L"k.log"), "");
            EXPECT_EQ(ReadFileBytes(dir.Path() + L"k.log.2026-12-21"), c.content);
        }
    }
}

TEST(KitLog, EveningRotationAfterAnEarlierExitOfTheSameDayTakesDotOne) {
    ScratchDir dir;
    const std::string path = Narrow(dir.Path() + L"qvduilib.log");
    // The exit rotation of the first logger takes its date from the system clock, so the evening
    // time must carry the same day for the two names to collide.
    sys::LocalTime evening = sys::Now();
    evening.hour = 23;
    char date[32];
    snprintf(date, sizeof(date), ".%4d-%02d-%02d", evening.year, evening.month, evening.day);
    {
        KitLog first(path, 0);
        first.Start();
        first.Log(3, "[INFO] first run");
    }  // the exit rotation of the first run takes today's name
    KitLog second(path, 0);
    second.Start();
    second.Log(3, "[INFO] second run");
    // The first run already holds today's plain dated name, so this rotation moves on to ".1".
    ASSERT_TRUE(second.BackupPass(evening));
    EXPECT_NE(ReadFileBytes(dir.Path() + L"qvduilib.log" + Utf8ToWide(date)).find("first run"), std::string::npos);
    EXPECT_NE(ReadFileBytes(dir.Path() + L"qvduilib.log" + Utf8ToWide(date) + L".1").find("second run"),
              std::string::npos);
    EXPECT_EQ(ReadFileBytes(dir.Path() + L"qvduilib.log"), "");
}

TEST(KitLog, EveryDestructionLeavesOneMoreDatedCopyAndAnEmptyLog) {
    ScratchDir dir;
    const std::string path = Narrow(dir.Path() + L"qvduilib.log");
    // Each pass through the loop destroys its logger, and the destructor rotates without asking
    // whether there are lines. Three runs therefore leave three dated copies and the empty log,
    // four files.
    for (int run = 0; run < 3; ++run) {
        KitLog log(path, 0);
        log.Start();
        EXPECT_TRUE(log.BackupThreadRunning());
        log.Log(3, "[INFO] run %d", run);
    }
    const std::vector<std::string> names = ListNames(dir.Path());
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "qvduilib.log");
    EXPECT_EQ(ReadFileBytes(dir.Path() + L"qvduilib.log"), "");
    // The name has 12 characters, the dot one and the date ten, so 23 characters keep the dated
    // name and cut off a counter, if one was added.
    const std::string base = KitLog::MakeBackupName("qvduilib.log", sys::Now()).substr(0, 23);
    EXPECT_EQ(names[1], base);
    EXPECT_EQ(names[2], base + ".1");
    EXPECT_EQ(names[3], base + ".2");
    EXPECT_NE(ReadFileBytes(dir.Path() + Utf8ToWide(base + ".2")).find("run 2"), std::string::npos);
}

TEST(KitLog, ProcessWideLoggerIsCreatedOnce) {
    ScratchDir dir;
    // Depends on no earlier test in this process having called InitKitLog, because the logger is a
    // static that stays until exit.
    kitlog::KitTrace("[INFO] %d - before any window", 1);  // no logger: nothing
    kitlog::InitKitLog(dir.Path());
    kitlog::KitLog* first = kitlog::KitLogger();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->CurrentFile(), Narrow(dir.Path() + L"qvduilib.log"));
    ScratchDir other;
    // A second call also returns 0, so only the unchanged pointer and the empty second folder show
    // that it did nothing.
    EXPECT_EQ(kitlog::InitKitLog(other.Path()), 0);
    EXPECT_EQ(kitlog::KitLogger(), first);
    kitlog::KitTrace("[INFO] %d - OnCreate 1", 9);
    const std::string text = ReadFileBytes(dir.Path() + L"qvduilib.log");
    // The leading bracket is the end of the stamp, which shows that nothing stands between the
    // stamp and the text.
    EXPECT_NE(text.find("] [INFO] 9 - OnCreate 1\r\n"), std::string::npos);
    EXPECT_EQ(text.find("before any window"), std::string::npos);
    EXPECT_TRUE(ListNames(other.Path()).empty());
}

// Lines written while the evening rotation runs are neither torn nor lost:
// each is whole, in the current file or in one of the dated copies.
TEST(KitLogConcurrent, RotationsNeverTearOrLoseLines) {
    ScratchDir dir;
    const std::string path = Narrow(dir.Path() + L"qvduilib.log");
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    {
        KitLog log(path, 0);
        log.Start();
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i) log.Log(3, "[INFO] %d - line %d", t, i);
            });
        }
        std::thread rotator([&log] {
            // Every pass uses the same date, so copies pile up as ".1", ".2" and so on. A pass
            // that finds the log empty adds none, so the number of files varies from run to run.
            for (int i = 0; i < 20; ++i) log.BackupPass(kEvening);
        });
        for (std::thread& w : writers) w.join();
        rotator.join();
    }
    std::string all;
    // The order of lines across files does not matter; only their wholeness and their total of 4 *
    // 200 = 800 are checked.
    for (const std::string& name : ListNames(dir.Path())) all += ReadFileBytes(dir.Path() + Utf8ToWide(name));
    const std::regex line(std::string("^") + kStamp + R"( \[INFO\] \d - line \d+$)");
    size_t start = 0, count = 0;
    while (start < all.size()) {
        const size_t end = all.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_TRUE(std::regex_match(all.substr(start, end - start), line)) << all.substr(start, end - start);
        ++count;
        start = end + 2;
    }
    EXPECT_EQ(count, static_cast<size_t>(kThreads * kLines));
}

#ifdef _WIN32
// Another program that holds the log open without letting it be renamed (a
// reader that opened it with the runtime library's fopen): the rotation's
// rename fails, and the file keeps its name and every line.
TEST(KitLogWin32, AFailedRenameLeavesTheFileAndItsLines) {
    ScratchDir dir;
    const std::wstring file = dir.Path() + L"qvduilib.log";
    KitLog log(Narrow(file), 0);
    log.Start();
    log.Log(3, "[INFO] before the rotation");
    // Sharing reads and writes but not deletion lets the logger go on appending while a rename of
    // the file is refused.
    HANDLE reader = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(log.BackupPass(kEvening));
    log.Log(3, "[INFO] after the rotation");
    // Closed before the logger goes out of scope, so this handle no longer blocks the exit
    // rotation.
    CloseHandle(reader);
    EXPECT_EQ(ListNames(dir.Path()), std::vector<std::string>{"qvduilib.log"});
    const std::string text = ReadFileBytes(file);
    EXPECT_NE(text.find("before the rotation"), std::string::npos) << text;
    EXPECT_NE(text.find("after the rotation"), std::string::npos) << text;
}

// Carries the log's path to the other process and also serves as its switch: without it the child
// test skips itself.
const wchar_t kChildVariable[] = L"PYM_KITLOG_CHILD_FILE";
constexpr int kProcessLines = 1500;

// The other process of the test below (run only by it): its own logger on
// the same file, writing as fast as it can.
TEST(KitLogChild, WritesItsLines) {
    wchar_t file[MAX_PATH] = {};
    if (GetEnvironmentVariableW(kChildVariable, file, MAX_PATH) == 0) GTEST_SKIP() << "only as the other process";
    KitLog log(Narrow(file), 0);
    log.Start();
    // Leaving the scope afterwards rotates the shared file from this process too.
    for (int i = 0; i < kProcessLines; ++i) log.Log(3, "[INFO] child - line %d", i);
}

// The program and its fork copy write one log: lines of both, while one of
// them rotates the file again and again, are all kept, each once and whole.
TEST(KitLogWin32, TwoProcessesWritingAndRotatingLoseNoLine) {
    ScratchDir dir;
    const std::wstring file = dir.Path() + L"qvduilib.log";
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // Set before the other process starts, because a process receives its environment at creation.
    ASSERT_TRUE(SetEnvironmentVariableW(kChildVariable, file.c_str()));
    long childCode = -1;
    // Polled by the writing loop while the helper thread sets it, hence atomic. The plain exit
    // code is read only after the join.
    std::atomic<bool> childDone{false};
    std::thread child([&] {
        childCode = testing_support::RunProgram(
            L"\"" + std::wstring(self) + L"\" --gtest_filter=KitLogChild.WritesItsLines", nullptr, 120000);
        childDone = true;
    });
    // This side writes and rotates for as long as the other process runs.
    int parentLines = 0;
    {
        KitLog log(Narrow(file), 0);
        log.Start();
        // Writes at least 1500 lines and goes on while the other process runs, but stops at 150000
        // so that a stalled one cannot keep the loop going.
        for (; parentLines < kProcessLines || (!childDone && parentLines < 100 * kProcessLines); ++parentLines) {
            log.Log(3, "[INFO] parent - line %d", parentLines);
            if (parentLines % 50 == 25) log.BackupPass(kEvening);
        }
        // Joined inside the scope, so this logger's exit rotation comes after the other process
        // has ended.
        child.join();
    }
    SetEnvironmentVariableW(kChildVariable, nullptr);
    EXPECT_EQ(childCode, 0);
    std::set<std::string> seen;
    size_t lines = 0;
    const std::regex pattern(std::string("^") + kStamp + R"( \[INFO\] (parent|child) - line (\d+)$)");
    for (const std::string& name : ListNames(dir.Path())) {
        const std::string text = ReadFileBytes(dir.Path() + Utf8ToWide(name));
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find("\r\n", start);
            ASSERT_NE(end, std::string::npos) << name << ": a torn last line";
            const std::string line = text.substr(start, end - start);
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, pattern)) << name << ": " << line << "\n" << text;
            // The key is the writer and its line number, such as "child 17"; a failed insert means
            // the line was stored twice.
            EXPECT_TRUE(seen.insert(match[2].str() + " " + match[3].str()).second) << "twice: " << line;
            ++lines;
            start = end + 2;
        }
    }
    // The parent's count is known only after its loop, so the expected total is built from it.
    EXPECT_EQ(lines, static_cast<size_t>(parentLines + kProcessLines)) << "lines lost";
}
#endif

}  // namespace
