#include "installer/task.h"

#include "foundation/text.h"
#include "installer/value_rules.h"

Task::Task(const Task& other) { *this = other; }

Task& Task::operator=(const Task& other) {
    if (this == &other) return *this;
    nId = other.nId;
    wstrUrl = other.wstrUrl;
    wstrSaveFolder = other.wstrSaveFolder;
    wstrMd5List = other.wstrMd5List;
    wstrHistoryMd5 = other.wstrHistoryMd5;
    wstrFileVersion = other.wstrFileVersion;
    wstrServerVersion = other.wstrServerVersion;
    llExpectedSize = other.llExpectedSize;
    wstrFileName = other.wstrFileName;
    llTotalBytes = other.llTotalBytes;
    llDownloadedBytes = other.llDownloadedBytes;
    llSpeed = other.llSpeed;
    tDownStart = other.tDownStart;
    tDownEnd = other.tDownEnd;
    tAttemptStart = other.tAttemptStart;
    tAttemptEnd = other.tAttemptEnd;
    nDownState = other.nDownState;
    nDownError = other.nDownError;
    nDownRetries = other.nDownRetries.load();
    nInstallRetries = other.nInstallRetries.load();
    nAttemptNo = other.nAttemptNo;
    wstrProductName = other.wstrProductName;
    wstrExeName = other.wstrExeName;
    wstrProductArg = other.wstrProductArg;
    wstrInstallArg = other.wstrInstallArg;
    wstrCompatLayer = other.wstrCompatLayer;
    wstrPackagePath = other.wstrPackagePath;
    wstrInstallFolder = other.wstrInstallFolder;
    wstrInstallPara = other.wstrInstallPara;
    wstrInstalledExe = other.wstrInstalledExe;
    tInstallStart = other.tInstallStart;
    tInstallEnd = other.tInstallEnd;
    nInstallState = other.nInstallState;
    nInstallCode = other.nInstallCode;
    bStartup = other.bStartup;
    nKind = other.nKind;
    bForced = other.bForced;
    wstrSceneCode = other.wstrSceneCode;
    nThreads = other.nThreads;
    nBufferSize = other.nBufferSize;
    bUnverified = other.bUnverified;
    wstrPlacedMd5 = other.wstrPlacedMd5;
    return *this;
}

void Task::ResetProgress() {
    llTotalBytes = 0;
    llDownloadedBytes = 0;
    llSpeed = 0;
    tDownStart = tDownEnd = tAttemptStart = tAttemptEnd = 0;
    nDownState = kTaskNone;
    nDownError = 0;
    nAttemptNo = 0;
    tInstallStart = tInstallEnd = 0;
    nInstallState = kTaskNone;
    wstrPlacedMd5.clear();
    nInstallCode = 0;
    nThreads = 0;
    nBufferSize = 0;
}

bool Task::DownloadSettled() const { return nDownState == kTaskDone || (IsOptional() && nDownState == kTaskFailed); }

bool Task::InstallSettled() const {
    return nInstallState == kTaskDone || (IsOptional() && (nDownState == kTaskFailed || nInstallState == kTaskFailed));
}

const char* TaskKindName(int kind) {
    if (kind == kTaskDotNet) return "donet";
    if (kind == kTaskDependent) return "depend";
    return "product";
}

bool Task::IsFetchedOverHttps() const { return EqualsNoCase(wstrUrl.substr(0, 8), L"https://"); }

bool HasConfiguredDigest(const Task& task) { return !task.bUnverified && HasMd5(task.wstrMd5List); }

std::vector<std::string> AcceptedDigests(const Task& task) {
    if (HasConfiguredDigest(task)) return Md5Digests(task.wstrMd5List);
    if (task.IsFetchedOverHttps() && IsMd5Text(task.wstrPlacedMd5)) return {WideToUtf8(task.wstrPlacedMd5)};
    return {};
}
