#include "foundation/simple_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>
#include <vector>

#include "foundation/path.h"
#include "foundation/sys.h"
#include "foundation/test_support.h"
#include "foundation/text.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ScratchDir;
using testing_support::WriteFileBytes;

// The time stamp: four-digit year, two-digit month and day, the hour without a
// leading zero, two-digit minutes and seconds.
const char* const kStamp = R"(\[\d{4}-\d{2}-\d{2} (\d|1\d|2[0-3]):[0-5]\d:[0-5]\d\])";

std::string Prefix() { return std::string(kStamp) + " " + std::to_string(sys::CurrentThreadId()) + " - "; }

std::vector<std::wstring> ListNames(const std::wstring& folder) {
    std::vector<std::wstring> files;
    EnumFolder(folder, files, false, false);
    for (std::wstring& f : files) f = f.substr(folder.size());
    std::sort(files.begin(), files.end());
    return files;
}

std::wstring Today(int n) {
    const sys::LocalTime t = sys::Now();
    char text[64];
    if (n == 0) {
        snprintf(text, sizeof(text), "_%4d-%02d-%02d", t.year, t.month, t.day);
    } else {
        snprintf(text, sizeof(text), "_%4d-%02d-%02d_%d", t.year, t.month, t.day, n);
    }
    return Utf8ToWide(text);
}

TEST(SimpleLog, TimePrefixFormat) {
    EXPECT_TRUE(std::regex_match(simpleLog::TimePrefix(), std::regex(kStamp))) << simpleLog::TimePrefix();
}

TEST(SimpleLog, LineFormatByteForByte) {
    ScratchDir dir;
    const std::wstring path = dir.Path() + L"qvPYM.log";
    simpleLog log(path);
    log.DoBackup();
    log.Log(3, "[INFO] start, fork=[%d].", 0);
    log.Log(1, "[INFO] start, fork=[%d].", 0);  // the level is not written
    log.Log(3, "[INFO] two\nlines");
    log.Log(2, "[WARN] %s=[%u] %ls", "name", 4294967295u, L"wide");
    const std::string text = ReadFileBytes(path);
    const std::string line = Prefix() + R"(\[INFO\] start, fork=\[0\]\.\r\n)";
    const std::string expected =
        line + line + Prefix() + R"(\[INFO\] two\r\nlines\r\n)" + Prefix() + R"(\[WARN\] name=\[4294967295\] wide\r\n)";
    EXPECT_TRUE(std::regex_match(text, std::regex(expected))) << text;
}

TEST(SimpleLog, LongMessageIsWrittenWhole) {
    ScratchDir dir;
    simpleLog log(dir.Path() + L"long.log");
    log.DoBackup();
    const std::string big(100000, 'x');
    log.Log(3, "[INFO] %s|%d", big.c_str(), 7);
    const std::string text = ReadFileBytes(dir.Path() + L"long.log");
    EXPECT_NE(text.find(" - [INFO] " + big + "|7\r\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(SimpleLog, NothingIsWrittenBeforeTheStartUpStep) {
    ScratchDir dir;
    simpleLog log(dir.Path() + L"early.log");
    log.Log(3, "[INFO] dropped");
    EXPECT_FALSE(sys::PathExists(dir.Path() + L"early.log"));
    log.DoBackup();
    log.Log(3, "[INFO] kept");
    EXPECT_NE(ReadFileBytes(dir.Path() + L"early.log").find("kept"), std::string::npos);
}

TEST(SimpleLog, UnopenableOrEmptyNameDropsLines) {
    ScratchDir dir;
    simpleLog missingFolder(dir.Path() + L"no\\such\\folder\\x.log");
    missingFolder.DoBackup();
    missingFolder.Log(3, "[INFO] dropped");
    EXPECT_FALSE(sys::PathExists(dir.Path() + L"no"));

    simpleLog empty(L"");
    testing::internal::CaptureStdout();
    empty.DoBackup();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[simpleLog::Log] log filename is empty\n");
    empty.Log(3, "[INFO] dropped");
    EXPECT_TRUE(ListNames(dir.Path()).empty());
}

TEST(SimpleLog, RotationNamesOnTheSameDay) {
    ScratchDir dir;
    const std::wstring path = dir.Path() + L"qvPYM.log";
    for (int run = 0; run < 4; ++run) {
        simpleLog log(path);
        log.DoBackup();
        log.Log(3, "[INFO] run %d", run);
    }
    const std::vector<std::wstring> expected = {L"qvPYM.log", L"qvPYM" + Today(0) + L".log",
                                                L"qvPYM" + Today(1) + L".log", L"qvPYM" + Today(2) + L".log"};
    std::vector<std::wstring> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ListNames(dir.Path()), sorted);
    EXPECT_NE(ReadFileBytes(path).find("run 3"), std::string::npos);
    EXPECT_NE(ReadFileBytes(dir.Path() + L"qvPYM" + Today(0) + L".log").find("run 0"), std::string::npos);
    EXPECT_NE(ReadFileBytes(dir.Path() + L"qvPYM" + Today(2) + L".log").find("run 2"), std::string::npos);
}

TEST(SimpleLog, PruningKeepsFiveNewestMatchingFiles) {
    ScratchDir dir;
    const std::wstring folder = dir.Path();
    // Six matching files of different ages (the current one the newest), one
    // that merely contains the base name and extension, and two that do not
    // match at all.
    const std::vector<std::wstring> matching = {L"qvPYM_2026-01-01.log", L"qvPYM_2026-01-02.log", L"qvPYM.log.old",
                                                L"qvPYM_2026-01-03.log", L"qvPYM_2026-01-04.log", L"qvPYM.log"};
    int64_t age = 1700000000;
    for (const std::wstring& name : matching) {
        ASSERT_TRUE(WriteFileBytes(folder + name, WideToUtf8(name)));
        ASSERT_TRUE(sys::SetModifiedTime(folder + name, age));
        age += 100;
    }
    ASSERT_TRUE(WriteFileBytes(folder + L"qvForkPYM.log", "other kind"));
    ASSERT_TRUE(sys::SetModifiedTime(folder + L"qvForkPYM.log", 1));
    ASSERT_TRUE(WriteFileBytes(folder + L"notes.txt", "unrelated"));
    ASSERT_TRUE(sys::SetModifiedTime(folder + L"notes.txt", 1));

    simpleLog log(folder + L"qvPYM.log");
    log.DoBackup();

    std::vector<std::wstring> expected = {L"qvPYM_2026-01-02.log",
                                          L"qvPYM.log.old",
                                          L"qvPYM_2026-01-03.log",
                                          L"qvPYM_2026-01-04.log",
                                          L"qvPYM" + Today(0) + L".log",
                                          L"qvForkPYM.log",
                                          L"notes.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListNames(folder), expected);
    EXPECT_EQ(ReadFileBytes(folder + L"qvPYM" + Today(0) + L".log"), "qvPYM.log");
}

TEST(SimpleLog, PathOutsideTheAnsiCodePage) {
    // Cyrillic and CJK letters are outside Windows-1252; the wide path keeps them.
    ScratchDir dir(L"pym_\u0436\u0443\u0440\u043D\u0430\u043B_\u65E5\u5FD7");
    const std::wstring path = dir.Path() + L"qvPYM.log";
    simpleLog log(path);
    log.DoBackup();
    log.Log(3, "[INFO] start, fork=[%d].", 1);
    EXPECT_NE(ReadFileBytes(path).find("[INFO] start, fork=[1].\r\n"), std::string::npos);
}

TEST(SimpleLogConcurrent, ManyThreadsNoTornLines) {
    ScratchDir dir;
    const std::wstring path = dir.Path() + L"threads.log";
    simpleLog log(path);
    log.DoBackup();
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    const std::string padding(200, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) log.Log(3, "[INFO] thread=[%d] line=[%d] %s.", t, i, padding.c_str());
        });
    }
    for (std::thread& th : threads) th.join();

    const std::string text = ReadFileBytes(path);
    const std::regex line(std::string("^") + kStamp + R"( \d+ - \[INFO\] thread=\[(\d)\] line=\[(\d+)\] p{200}\.$)");
    std::vector<int> next(kThreads, 0);
    size_t start = 0, count = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "unterminated last line";
        const std::string one = text.substr(start, end - start);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(one, m, line)) << one;
        const int t = std::stoi(m[2]);
        EXPECT_EQ(std::stoi(m[3]), next[t]) << "lines of one thread keep their order";
        next[t]++;
        ++count;
        start = end + 2;
    }
    EXPECT_EQ(count, static_cast<size_t>(kThreads * kLines));
}

}  // namespace
