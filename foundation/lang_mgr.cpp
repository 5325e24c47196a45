// The language manager's portable part: the language list, the locale table,
// the text table and the placeholder filler.
#include "foundation/lang_mgr.h"

#include "foundation/simple_log.h"
#include "foundation/text.h"
#include "foundation/xml_cursor.h"

namespace {

// The Russian name starts with a Latin "P" (U+0050), not the Cyrillic one;
// the product configuration's language list spells it the same way.
#define PYM_LANG_RUSSIAN L"P\u0443\u0441\u0441\u043a\u0438\u0439"

// Maps Windows locale ids to names in the language list. Full ids are listed because the primary
// language alone does not decide: 0x0404 and 0x0804 share it but lead to different Chinese names.
// Each name must match MakeLangList exactly, or GetLangCode falls back to "ENG". English has no
// row, as it is the starting language.
const LocaleRow kLocaleRows[] = {
    {0x080C, L"Français"},      {0x0C0C, L"Français"},
    {0x040C, L"Français"},      {0x140C, L"Français"},
    {0x180C, L"Français"},      {0x100C, L"Français"},
    {0x0C07, L"Deutsch"},       {0x0407, L"Deutsch"},
    {0x1407, L"Deutsch"},       {0x1007, L"Deutsch"},
    {0x0807, L"Deutsch"},       {0x0411, L"日本語"},
    {0x0416, L"Português"},     {0x0816, L"Português"},
    {0x2C0A, L"Español"},       {0x400A, L"Español"},
    {0x340A, L"Español"},       {0x240A, L"Español"},
    {0x140A, L"Español"},       {0x1C0A, L"Español"},
    {0x300A, L"Español"},       {0x440A, L"Español"},
    {0x100A, L"Español"},       {0x480A, L"Español"},
    {0x080A, L"Español"},       {0x4C0A, L"Español"},
    {0x180A, L"Español"},       {0x3C0A, L"Español"},
    {0x280A, L"Español"},       {0x500A, L"Español"},
    {0x040A, L"Español"},       {0x0C0A, L"Español"},
    {0x380A, L"Español"},       {0x200A, L"Español"},
    {0x0410, L"Italiano"},      {0x0810, L"Italiano"},
    {0x0404, L"中文繁體"},      {0x0C04, L"中文繁體"},
    {0x0804, L"中文简体"},      {0x1004, L"中文简体"},
    {0x0419, PYM_LANG_RUSSIAN}, {0x0819, PYM_LANG_RUSSIAN},
    {0x0413, L"Dutch"},         {0x0813, L"Dutch"},
    {0x0412, L"한국어"},        {0x0421, L"Bahasa Indonesia"},
    {0x001D, L"Svenska"},       {0x041D, L"Svenska"},
    {0x081D, L"Svenska"},       {0x3801, L"العربية"},
    {0x3C01, L"العربية"},       {0x1401, L"العربية"},
    {0x0C01, L"العربية"},       {0x0801, L"العربية"},
    {0x2C01, L"العربية"},       {0x3401, L"العربية"},
    {0x3001, L"العربية"},       {0x1001, L"العربية"},
    {0x1801, L"العربية"},       {0x2001, L"العربية"},
    {0x4001, L"العربية"},       {0x0401, L"العربية"},
    {0x2801, L"العربية"},       {0x1C01, L"العربية"},
    {0x2401, L"العربية"},       {0x004E, L"मराठी"},
    {0x044E, L"मराठी"},         {0x004A, L"తెలుగు"},
    {0x044A, L"తెలుగు"},         {0x0049, L"தமிழ்"},
    {0x0449, L"தமிழ்"},          {0x0445, L"বাংলা"},
    {0x0039, L"हिन्दी"},         {0x0439, L"हिन्दी"},
    {0x041E, L"ไทย"},
};

// Pairs of display name and code. The name is the key GetLangCode compares, so changing a spelling
// here means changing it in the locale rows too.
LangMgr::LangList MakeLangList() {
    return {
        {L"English", L"ENG"},   {L"Deutsch", L"DEU"},          {L"Français", L"FRA"}, {L"Italiano", L"ITA"},
        {L"Português", L"PTG"}, {L"Español", L"ESP"},          {L"Dutch", L"NLD"},    {PYM_LANG_RUSSIAN, L"RUS"},
        {L"日本語", L"JPN"},    {L"中文繁體", L"CHA"},         {L"中文简体", L"CHS"}, {L"العربية", L"ARA"},
        {L"한국어", L"KOR"},    {L"Bahasa Indonesia", L"INA"}, {L"Svenska", L"SWE"},  {L"తెలుగు", L"INDTE"},
        {L"தமிழ்", L"INDTA"},    {L"हिन्दी", L"INDHI"},          {L"বাংলা", L"INDBN"},  {L"मराठी", L"INDMR"},
        {L"ไทย", L"THA"},
    };
}

#undef PYM_LANG_RUSSIAN

// a to z only, so the brand test does not depend on the C runtime's locale.
std::wstring AsciiLower(const std::wstring& text) {
    std::wstring lower = text;
    for (wchar_t& ch : lower) {
        if (ch >= L'A' && ch <= L'Z') ch = static_cast<wchar_t>(ch - L'A' + L'a');
    }
    return lower;
}

// `value` padded with `fill` to `width` characters, before it or (left) after.
std::wstring Pad(const std::wstring& value, size_t width, wchar_t fill, bool left) {
    // The width is a minimum: longer values are never cut, and the subtraction below cannot wrap.
    if (value.size() >= width) return value;
    const std::wstring padding(width - value.size(), fill);
    return left ? value + padding : padding + value;
}

// The argument's own type decides the output, not the letter: text under "%d" is still inserted as
// text, and a number under "%s" as decimal digits. The letter only matters for zero padding, which
// "%s" does not get.
std::wstring FormatArg(const UiTextArg& arg, wchar_t conversion, size_t width, bool zeros, bool left) {
    if (!arg.IsNumber()) return Pad(arg.Text(), width, L' ', left);
    const long long number = arg.Number();
    // Magnitude as unsigned, so the smallest value needs no negation overflow.
    unsigned long long magnitude = number < 0 ? 0ULL - static_cast<unsigned long long>(number) : number;
    std::wstring digits;
    // Runs at least once, so zero yields "0" and not an empty string.
    do {
        digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    const std::wstring sign = number < 0 ? L"-" : L"";
    // Zeros go between sign and digits: -5 under "%04d" leaves an inner width of 3 and gives
    // "-005". Left alignment overrides the zeros, as in printf.
    if (zeros && !left && conversion != L's') {
        const size_t inner = width > sign.size() ? width - sign.size() : 0;
        return sign + Pad(digits, inner, L'0', false);
    }
    return Pad(sign + digits, width, L' ', left);
}

}  // namespace

// Returns the static table itself, so the caller must not free it; `count` may be null.
const LocaleRow* LocaleTable(size_t* count) {
    if (count != nullptr) *count = sizeof(kLocaleRows) / sizeof(kLocaleRows[0]);
    return kLocaleRows;
}

// Exact match on the full id. The index refers to LocaleTable, and -1 means there is no row.
int FindLocaleRow(uint32_t lcid) {
    size_t count = 0;
    const LocaleRow* rows = LocaleTable(&count);
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].lcid == lcid) return static_cast<int>(i);
    }
    return -1;
}

std::wstring ApplyBrand(const std::wstring& text, const std::wstring& brand) {
    static const std::wstring kMaker = L"Brantivo";
    // The brand is compared without regard to case, but the search below is case-sensitive. A
    // brand equal to the maker's name therefore leaves the text's own spelling alone.
    if (AsciiLower(brand) == L"brantivo") return text;
    std::wstring result;
    size_t from = 0;
    for (size_t at = text.find(kMaker); at != std::wstring::npos; at = text.find(kMaker, from)) {
        result.append(text, from, at - from);
        result += brand;
        // The search goes on in the source text behind the match, so a brand that itself contains
        // the maker's name is not replaced again. An empty brand simply removes the name.
        from = at + kMaker.size();
    }
    result.append(text, from, std::wstring::npos);
    return result;
}

LangMgr::LangMgr() : LangMgr(MachineLocaleIds()) {}

// English is set first and stays when the locale has no row; the result of InitLangCode is not
// needed here.
LangMgr::LangMgr(const LocaleIds& locales) : m_wstrCurLang(L"English"), m_vecLangList(MakeLangList()) {
    InitLangCode(locales);
}

LangMgr::~LangMgr() = default;

bool LangMgr::InitLangCode() { return InitLangCode(MachineLocaleIds()); }

bool LangMgr::InitLangCode(const LocaleIds& locales) {
    if (g_pSimpleLog != nullptr) {
        g_pSimpleLog->Log(3, "[INFO] InitLangCode SystemDefaultLCID: %d", static_cast<int>(locales.systemDefault));
        g_pSimpleLog->Log(3, "[INFO] InitLangCode GetUserDefaultLCID: %d", static_cast<int>(locales.userDefault));
    }
    // Only the user's locale chooses the language; the system's is just logged. 0x0C0C finds row 1
    // and sets "Français", while 0x0409 finds none and keeps the current language.
    const int row = FindLocaleRow(locales.userDefault);
    if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(3, "[INFO] InitLangCode set: %d", row);
    if (row < 0) return false;
    size_t count = 0;
    SetCurLang(LocaleTable(&count)[row].name);
    return true;
}

bool LangMgr::loadLangXML(const std::wstring& brand) {
    if (g_pSimpleLog != nullptr) g_pSimpleLog->Log(3, "[INFO] loadLangXML");
    std::string bytes;
    // A failed load returns before the text table is touched.
    if (!LoadUiTextsResource(&bytes)) return false;
    return loadLangXMLFromBytes(bytes, brand);
}

bool LangMgr::loadLangXMLFromBytes(const std::string& utf8, const std::wstring& brand) {
    if (utf8.empty()) return false;
    XmlCursor xml;
    if (!xml.SetDoc(Utf8ToWideApi(utf8))) return false;
    if (!xml.FindElem(L"Lang")) return false;
    xml.IntoElem();
    while (xml.FindElem(L"item")) {
        // Entries are added over those already loaded: a repeated name takes the last text, and
        // names absent from this document keep their old one. The brand is applied now, so a later
        // change of brand needs another load.
        m_mapTexts[xml.GetAttrib(L"name")] = ApplyBrand(xml.GetData(), brand);
    }
    xml.OutOfElem();
    return true;
}

std::wstring LangMgr::GetString(const std::wstring& key) const {
    const auto it = m_mapTexts.find(key);
    // A missing or empty text shows its key, so the caller gets something visible for any
    // non-empty key.
    return it == m_mapTexts.end() || it->second.empty() ? key : it->second;
}

std::wstring LangMgr::GetStringOrEmpty(const std::wstring& key) const {
    const auto it = m_mapTexts.find(key);
    // Here a missing key and an empty text look the same to the caller.
    return it == m_mapTexts.end() ? std::wstring() : it->second;
}

std::wstring LangMgr::GetLangCode(const std::wstring& name) const {
    for (const auto& entry : m_vecLangList) {
        if (entry.first == name) return entry.second;
    }
    // Unknown names get the same code as English.
    return L"ENG";
}

std::wstring LangMgr::GetCurLang() const {
    std::lock_guard<std::mutex> guard(m_lockCurLang);
    // The copy is made while the lock is held, so a concurrent SetCurLang cannot change the string
    // halfway through.
    return m_wstrCurLang;
}

// Accepts any name without checking it against the list.
void LangMgr::SetCurLang(const std::wstring& name) {
    std::lock_guard<std::mutex> guard(m_lockCurLang);
    m_wstrCurLang = name;
}

// Arguments are used strictly in order, and surplus ones are ignored. "%s has %03d%%" with "A" and
// 7 gives "A has 007%".
std::wstring FillUiText(const std::wstring& text, const std::vector<UiTextArg>& args) {
    std::wstring result;
    auto next = args.begin();
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != L'%') {
            result += text[i++];
            continue;
        }
        // Checked before flags and width, and uses up no argument.
        if (i + 1 < text.size() && text[i + 1] == L'%') {
            result += L'%';
            i += 2;
            continue;
        }
        size_t j = i + 1;
        bool zeros = false;
        bool left = false;
        // Flags may come in any order and repeat. Leading zeros end here, so "%005d" means zero
        // padding with width 5.
        for (; j < text.size() && (text[j] == L'0' || text[j] == L'-'); ++j) {
            if (text[j] == L'0') zeros = true;
            if (text[j] == L'-') left = true;
        }
        size_t width = 0;
        // The limit is tested before each digit, so the width stops at 9999 at most and cannot
        // overflow. A fifth digit is then no known letter, and the whole sequence stays as text.
        for (; j < text.size() && text[j] >= L'0' && text[j] <= L'9' && width < 1000; ++j) {
            width = width * 10 + static_cast<size_t>(text[j] - L'0');
        }
        const bool known =
            j < text.size() && (text[j] == L's' || text[j] == L'd' || text[j] == L'i' || text[j] == L'u');
        // Covers "%x" and a "%d" with no argument left; both appear unchanged in the result.
        if (!known || next == args.end()) {
            // Not a placeholder we fill: the "%" stays, the rest is copied.
            result += text[i++];
            continue;
        }
        result += FormatArg(*next++, text[j], width, zeros, left);
        i = j + 1;
    }
    return result;
}

#if !defined(_WIN32)

// No row has id 0, so the language stays English here.
LocaleIds MachineLocaleIds() { return {0, 0}; }

// Returning false makes loadLangXML fail too, so without texts from another source GetString
// answers with the keys.
bool LoadUiTextsResource(std::string* bytes) {
    if (bytes != nullptr) bytes->clear();
    return false;
}

#endif
