// Path and folder helpers on Windows paths ("\" separates; "/" does not,
// except in the names EnumFolder builds for subfolders).
#pragma once

#include <string>
#include <vector>

bool IsDirectory(const std::wstring& path);

// The whole file in `bytes` (what was there is replaced); false when it
// cannot be opened or a read fails.
bool ReadWholeFile(const std::wstring& path, std::string* bytes);

// The path up to and including its last "\"; empty when it has none.
std::wstring GetParentFolder(const std::wstring& path);

// Creates every missing folder of the path, from its start; true when all of
// them exist afterwards (also for an empty path).
bool CreateFolderChain(const std::wstring& path);

// Appends folder + name for each file of `folder` (which ends with a
// separator). Subfolders other than "." and ".." are named folder + name +
// "/": listed when includeFolders, descended into when recursive.
void EnumFolder(const std::wstring& folder, std::vector<std::wstring>& list, bool recursive, bool includeFolders);

// The file name after the last "\", without its extension unless keepExtension.
std::string GetFileNameOnly(const std::string& path, bool keepExtension);
std::wstring GetFileNameOnly(const std::wstring& path, bool keepExtension);

// From the last "." of the whole path on, dot included; empty without a dot.
std::string GetFileExtension(const std::string& path);
std::wstring GetFileExtension(const std::wstring& path);
