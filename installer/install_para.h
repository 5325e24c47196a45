// The installers' argument lines. The installers parse these lines with
// their own rules, so the format is kept byte for byte: "{dir}" and the log
// and host-info paths stand in double quotes, everything else unquoted, and
// the parts in brackets appear only under their condition.
//
//   .NET       /VERYSILENT /NOPAGE                         (one blank at the end)
//   dependent  /VERYSILENT /NOPAGE /LANG={lang} /LOG="{temp}PYM-{id}.log"
//              /PYMWIN={hwnd} /PID={id}[ /installpath: "{dir}" /DIR="{dir}"]
//              [ /TOKEN_PRODUCTINSTALL_ARG={arg}][ /NOTRUN /HOSTINFOPATH="{file}"]
//   product    /VERYSILENT /NOPAGE /LANG={lang} /LOG="{temp}PYM-{id}.log"
//              /installpath: "{dir}" /DIR="{dir}" /PYMWIN={hwnd} /PID={id}
//              [ /SCENE_CODE={scene}][ /TOKEN_PRODUCTINSTALL_ARG={arg}][ /NOTRUN][ {clip}]
//
// Every value was checked where it was read (no quote in a folder or a
// path, one token for the unquoted ones); the builders check once more and
// leave out a part whose value would change the line's meaning.
#pragma once

#include <cstdint>
#include <string>

struct InstallLineValues {
    std::wstring lang;  // the language code
    std::wstring temp;  // the user's temporary folder, ending with "\"
    int id = 0;
    uintptr_t hwnd = 0;
    std::wstring dir;
    std::wstring arg;
    std::wstring scene;
    std::wstring clip;
    std::wstring hostInfoFile;
    bool withDir = false;  // dependent: the install path and DIR
    bool notRun = false;   // " /NOTRUN" (with the host-info path on a dependent line)
};

std::wstring DotNetInstallLine();
std::wstring DependentInstallLine(const InstallLineValues& values);
std::wstring ProductInstallLine(const InstallLineValues& values);

// "{temp}PYM-{id}.log": where an installer writes its log.
std::wstring InstallerLogPath(const std::wstring& temp, int id);

// The host-info file's content: one JSON object of four texts, no blanks.
std::wstring HostInfoText(const std::wstring& productId, const std::wstring& hostVersion,
                          const std::wstring& pymVersion, const std::wstring& selectLang);
// The text as UTF-16 little-endian code units, without a byte-order mark.
std::string Utf16LeBytes(const std::wstring& text);
