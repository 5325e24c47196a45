// The run configuration: the user's choices and the fact that a download is
// under way, kept in a small XML file in the config folder
// ("PYM_DOWNTASK_" + ProductID + ".xml") so that an interrupted installation
// continues at the next start. The manager reads it at start-up, writes it
// when the downloads are handed to the engine and when the product's partial
// file is known, and deletes it when everything is installed.
//
// The file is written by one writer at a time, to a temporary file renamed
// into place. Its values are outside input: what it restores passes the
// checks the first run's values passed (run_config.cpp).
#pragma once

#include <string>

struct RunConfig {
    std::wstring Status = L"0";
    std::wstring JoinExp;
    std::wstring SelectLang;
    std::wstring InstallPath;
    std::wstring AgreeExtInstall = L"1";
    std::wstring TmpPackagePath;
};

// The file's bytes: the declaration "<?xml version="1.0" encoding="UTF-8"?>",
// a line break, then the root "config" with one element per field, in the
// record's order, texts escaped.
std::string RunConfigDocument(const RunConfig& config);
// Reads the fields the document's "config" holds into `config` (a missing
// element keeps its field); false when the text is not XML or has no
// "config" root.
bool ParseRunConfig(const std::string& utf8, RunConfig* config);
// Whether a Status resumes: its leading decimal number is 1.
bool IsResumeStatus(const std::wstring& status);

// The run configuration file of a product in a config folder; empty when
// the product id is no task id (it would name another file).
std::wstring RunConfigPath(const std::wstring& configFolder, const std::wstring& productId);

// The largest run configuration file read.
constexpr size_t kRunConfigMaxBytes = 64 * 1024;
