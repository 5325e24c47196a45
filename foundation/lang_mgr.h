// The language manager: the user-interface texts (key to text), the fixed
// list of the languages the installer offers with their codes ("ENG",
// "DEU", ...), and the current language.
//
// The texts come from the program's resource "XML" 131 (English, whatever
// language is chosen). They are loaded once, before any window exists, and
// only read afterwards, so any thread may fetch them without a lock. The
// current language has its own lock: the main thread sets it, the download
// thread reads it.
//
// Texts with placeholders ("%s", "%d", "%02d") are filled with FillUiText,
// never handed to a printf function as its format.
//
// The rules are portable (lang_mgr.cpp); the resource and the machine's
// locales are read on Windows (lang_mgr_win32.cpp), elsewhere there are none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Windows locale identifiers: the system's default and the user's.
struct LocaleIds {
    uint32_t systemDefault;
    uint32_t userDefault;
};

// One row of the locale table: a locale identifier and the display name of
// its language in the language list.
struct LocaleRow {
    uint32_t lcid;
    wchar_t name[32];
};

// The locale table, 75 rows, each identifier once; English has no row.
const LocaleRow* LocaleTable(size_t* count);
// Index of the first row with this identifier; -1 when there is none.
int FindLocaleRow(uint32_t lcid);

// GetSystemDefaultLCID and GetUserDefaultLCID on Windows; 0 and 0 elsewhere.
LocaleIds MachineLocaleIds();

// The resource id of the UI texts (type "XML").
constexpr int kUiTextsResourceId = 131;
// The bytes of the UI-text resource of the program's own module; false when
// it is missing or empty (always false outside Windows).
bool LoadUiTextsResource(std::string* bytes);

// The maker's name as it stands in the texts, and the brand put in its place.
// Every occurrence of "Brantivo" (case-sensitive) becomes `brand`, unless the
// brand is "brantivo" in any case. A brand that itself holds the name is
// inserted once per occurrence, never rescanned.
std::wstring ApplyBrand(const std::wstring& text, const std::wstring& brand);

class LangMgr {
public:
    using LangList = std::vector<std::pair<std::wstring, std::wstring>>;  // (display name, code)

    // Current language "English", then InitLangCode with the machine's locales.
    LangMgr();
    // The same with given locales.
    explicit LangMgr(const LocaleIds& locales);
    ~LangMgr();
    LangMgr(const LangMgr&) = delete;
    LangMgr& operator=(const LangMgr&) = delete;

    // Looks the user's locale up in the locale table: true (and the row's
    // display name becomes the current language) on a hit, false (current
    // language unchanged) otherwise. Logs both identifiers and the row index.
    bool InitLangCode();
    bool InitLangCode(const LocaleIds& locales);

    // Fills the text table from the UI-text resource, with the brand in
    // place of the maker's name. True when the resource was found, parsed
    // and had a "Lang" root.
    bool loadLangXML(const std::wstring& brand);
    // The same over a document given as UTF-8 bytes.
    bool loadLangXMLFromBytes(const std::string& utf8, const std::wstring& brand);

    // The text; the key itself when the key is missing or its text is empty.
    std::wstring GetString(const std::wstring& key) const;
    // The text; "" when the key is missing.
    std::wstring GetStringOrEmpty(const std::wstring& key) const;

    // Code of the first language whose display name equals `name` exactly;
    // "ENG" when none does.
    std::wstring GetLangCode(const std::wstring& name) const;
    const LangList& GetLangList() const { return m_vecLangList; }

    std::wstring GetCurLang() const;
    // Not checked against the list; the texts stay as they are.
    void SetCurLang(const std::wstring& name);

private:
    std::wstring m_wstrCurLang;
    std::map<std::wstring, std::wstring> m_mapTexts;
    LangList m_vecLangList;
    mutable std::mutex m_lockCurLang;
};

// An argument for FillUiText: a text or a number.
class UiTextArg {
public:
    UiTextArg(const std::wstring& text) : m_text(text) {}                      // NOLINT: implicit by design
    UiTextArg(const wchar_t* text) : m_text(text != nullptr ? text : L"") {}   // NOLINT
    UiTextArg(long long number) : m_isNumber(true), m_number(number) {}        // NOLINT
    UiTextArg(int number) : UiTextArg(static_cast<long long>(number)) {}       // NOLINT
    UiTextArg(unsigned number) : UiTextArg(static_cast<long long>(number)) {}  // NOLINT

    bool IsNumber() const { return m_isNumber; }
    long long Number() const { return m_number; }
    const std::wstring& Text() const { return m_text; }

private:
    bool m_isNumber = false;
    long long m_number = 0;
    std::wstring m_text;
};

// Fills the placeholders of a UI text in one pass, left to right, each with
// the next argument: "%s" takes a text (a number as its decimal), "%d", "%i"
// and "%u" a number (a text as it stands); a width and the flags "0" (zeros
// before a number) and "-" (blanks after) pad the value, as in "%02d". "%%"
// is one "%". Inserted values are never scanned again. A placeholder without
// an argument left, and any other "%" sequence, is kept as it stands.
std::wstring FillUiText(const std::wstring& text, const std::vector<UiTextArg>& args);
