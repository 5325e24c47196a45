// What the fake programs have in common: the facts of their own start, the
// paths their behaviour names and the record file they append to.
//
// A record is one JSON object on a line of its own (UTF-8, paths and texts as
// the program saw them) appended to the record file; every start writes one.
// The start facts are the same for every fake:
//   "image"       the program's own path
//   "commandLine" the whole line it got (GetCommandLineW), unchanged
//   "cwd"         its working folder
//   "pid"         its process id
//   "parentPid", "parentImage"  the process that started it and that
//                 process's file name (0 and "" when it has gone)
#pragma once

#include <windows.h>

#include <string>

#include <nlohmann/json.hpp>

namespace fakes {

// A path value of the behaviour with environment variables (%TEMP%) expanded;
// `fallback` when the member is missing or no text.
std::wstring BehaviourPath(const nlohmann::json& values, const char* key, const std::wstring& fallback);

// The record file when the behaviour names none: beside the program, its
// path followed by ".record.jsonl".
std::wstring DefaultRecordPath();

nlohmann::json StartFacts();

// Appends the record and a line end; false when the file cannot be written.
bool AppendRecord(const std::wstring& path, const nlohmann::json& record);

// UTF-8 for the record (unpaired surrogates become U+FFFD).
std::string Utf8(const std::wstring& text);

}  // namespace fakes
