// The manager's task record: one download-and-install job (the .NET
// Framework, a dependent item or the product), and the window's notification
// interface that reports on tasks.
//
// A task is built by the plan (task_plan.cpp) and lives in the manager's
// list until the process ends, so its address stays valid while others are
// added. Every field is guarded by the manager's lock, except the two retry
// counters, which the window increments during a notification without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

enum TaskKind { kTaskDotNet = 0, kTaskDependent = 1, kTaskProduct = 2 };
// Used for both the download and the install state.
enum TaskState { kTaskNone = 0, kTaskRunning = 1, kTaskFailed = 2, kTaskDone = 3 };

// The .NET Framework task's id, and the sibling product's.
constexpr int DotNetTaskId = 9876;
constexpr int SiblingProductId = 10819;

// The results a task fails with at once, without the engine, when its URL
// is empty or no digest can check its package.
constexpr int kResultNoDownloadUrl = 20;
constexpr int kResultNoDigest = 21;
// A result the same task gets again on every retry (its URL or its digest
// is missing from the configuration): final at once, it spends no retry.
inline bool IsFinalDownloadResult(int result) { return result == kResultNoDownloadUrl || result == kResultNoDigest; }

// The install codes of a package that was not run (RunExe's): it could not
// be opened, or its MD5 is not one of the task's (or the task has none).
constexpr int kInstallCannotOpen = -1;
constexpr int kInstallDigestRefused = -2;

struct Task {
    Task() = default;
    // A plain record: copies take the counters' values.
    Task(const Task& other);
    Task& operator=(const Task& other);

    int nId = 0;
    std::wstring wstrUrl;
    std::wstring wstrSaveFolder;
    std::wstring wstrMd5List;
    std::wstring wstrHistoryMd5;
    std::wstring wstrFileVersion;
    std::wstring wstrServerVersion;
    int64_t llExpectedSize = 0;
    std::wstring wstrFileName;
    int64_t llTotalBytes = 0;
    int64_t llDownloadedBytes = 0;
    int64_t llSpeed = 0;
    int64_t tDownStart = 0;
    int64_t tDownEnd = 0;
    int64_t tAttemptStart = 0;
    int64_t tAttemptEnd = 0;
    int nDownState = kTaskNone;
    int nDownError = 0;
    std::atomic<int> nDownRetries{0};
    std::atomic<int> nInstallRetries{0};
    int nAttemptNo = 0;
    std::wstring wstrProductName;
    std::wstring wstrExeName;
    std::wstring wstrProductArg;
    std::wstring wstrInstallArg;
    std::wstring wstrCompatLayer;
    std::wstring wstrPackagePath;
    std::wstring wstrInstallFolder;
    std::wstring wstrInstallPara;
    std::wstring wstrInstalledExe;
    int64_t tInstallStart = 0;
    int64_t tInstallEnd = 0;
    int nInstallState = kTaskNone;
    int nInstallCode = 0;
    bool bStartup = false;
    int nKind = kTaskProduct;
    bool bForced = true;
    std::wstring wstrSceneCode;
    int nThreads = 0;
    int nBufferSize = 0;
    // No MD5 value of the list can check the package (the .NET task without
    // a configured digest, the local package URL without one, a list of
    // nothing but commas): the install step must not run the package unless
    // a digest of it is known.
    bool bUnverified = false;
    // For a task that no configured digest checks, fetched over https with
    // the certificate verified: the MD5 of the package the engine placed,
    // read when its download finished. The install step accepts this
    // digest and no other; a new download clears it.
    std::wstring wstrPlacedMd5;

    // Before the task is handed to the engine again: clears the download and
    // install progress, keeps the names, URL, folders, file name and path,
    // expected size, the retry counters, bForced and both MD5 lists (a
    // restarted download is checked like the first one, and an optional item
    // stays optional).
    void ResetProgress();

    // Whether the engine can be given the task; a task without a URL fails at
    // once with kResultNoDownloadUrl.
    bool HasDownloadUrl() const { return !wstrUrl.empty(); }
    // Its package is fetched over https ("https://", any case), so the
    // download's own certificate check vouches for the bytes: the only way a
    // task without a configured digest is downloaded and run.
    bool IsFetchedOverHttps() const;

    // Download finished, or failed for an item whose failure does not count.
    bool DownloadSettled() const;
    // Finished for the install loop: installed, or an optional item whose
    // download or installation failed.
    bool InstallSettled() const;
    // Its failures are ignored: a dependent item that is not forced.
    bool IsOptional() const { return nKind == kTaskDependent && !bForced; }
};

// A configured MD5 list checks the task's package (bUnverified is clear and
// the list holds an MD5 text).
bool HasConfiguredDigest(const Task& task);
// The digests the install step accepts the task's package by: the configured
// list, or for a task without one that is fetched over https, the digest of
// the package the engine placed; empty when nothing can check it.
std::vector<std::string> AcceptedDigests(const Task& task);

// "donet", "depend" or (any other kind) "product": the analytics type names.
const char* TaskKindName(int kind);

// The window's side of the manager: called on the thread named with each
// operation; the handler must not wait for the main thread while it runs (the
// manager's shutdown waits for calls in progress on the main thread).
class PymNotifyHandler {
public:
    // A task's download ended: result 0 for success (and for an ignored
    // failure of an optional item), else the download result. On the task's
    // download thread.
    virtual void OnFinished(Task& task, int result) = 0;
    // The sums over all tasks: sizes, downloaded bytes, the number of tasks
    // and of those with both numbers above 0. On a download thread.
    virtual void OnProgress(int64_t totalBytes, int64_t downloadedBytes, int taskCount, int startedCount) = 0;
    // An installer of the task ended with the code the manager judged. On
    // the window's Install thread.
    virtual void OnInstall(Task& task, int code) = 0;

protected:
    ~PymNotifyHandler() = default;
};
