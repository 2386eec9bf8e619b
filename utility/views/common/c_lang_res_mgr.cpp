/*
 * Reads translated texts from a language file in INI form and keeps them in memory for lookup.
 * SetLanguage picks the file and drops earlier texts; until it succeeds, the load calls answer -2.
 * LoadSection and LoadCommonSections then fetch sections, cut them into lines and hand each line
 * to StoreLine, which files it by kind. Numbered lists are indexed by entry number, while the
 * COMMON entries are found by key through GetString. The common lists are read before module texts
 * because those may refer to them.
 */
#include "c_lang_res_mgr.h"

#include "lang_line.h"

#include <new>

using namespace vkr::views;

namespace {

// Buffer sizes are in characters, not bytes, as GetPrivateProfileSectionW expects.
constexpr DWORD kFirstSectionBuffer = 520;
constexpr DWORD kSectionBufferStep = 260;
constexpr uint32_t kEnglish = 0x0409;

// A row sets either suffix or name and leaves the other null. In the table the two common lists
// must stay first, because StoreLine resolves references to them while the later sections are
// being read.
struct SectionSuffix {
    CLangResMgr::Kind kind;
    const WCHAR* suffix; // nullptr: the common lists, read by their own name
    const WCHAR* name;
};

// The read order of LoadSection.
constexpr SectionSuffix kSectionOrder[] = {
    {CLangResMgr::Kind::CmnStr, nullptr, u"CMN_STR"},    {CLangResMgr::Kind::CmnMsg, nullptr, u"CMN_MSG"},
    {CLangResMgr::Kind::Caption, u"_CAP", nullptr},      {CLangResMgr::Kind::ComboBox, u"_CMB", nullptr},
    {CLangResMgr::Kind::ListCtrl, u"_LSTCTRL", nullptr}, {CLangResMgr::Kind::ModuleMsg, u"_MSG", nullptr},
    {CLangResMgr::Kind::ModuleStr, u"_STR", nullptr},
};

bool FileExists(const CString& path) {
    const DWORD attributes = GetFileAttributesW(path);
    // A folder that happens to bear the file's name does not count.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

CString DatName(uint32_t languageId) {
    CString name;
    // Four upper-case hexadecimal digits with leading zeros: 1033 gives "0409.DAT".
    name.Format(u"%04X.DAT", languageId);
    return name;
}

template <class T> void Fill(T& entry, std::u16string_view key, int32_t number, std::u16string text) {
    entry.m_key = CString(key);
    entry.m_number = number;
    entry.m_text = CString(std::u16string_view(text));
}

// Puts the entry at its number, growing the list with empty slots; a later line replaces an earlier.
void StoreNumbered(CLangList<CStringResInfo>& list, std::unique_ptr<CStringResInfo> entry) {
    // Number 5 in a list of two resizes it to six and leaves slots 2 to 4 null, so readers must
    // test a slot before using it. StoreLine caps the number, which bounds this growth.
    const auto at = static_cast<size_t>(entry->m_number);
    if (list.size() <= at)
        list.resize(at + 1);
    list[at] = std::move(entry);
}

} // namespace

// Entry types without a control class of their own match no control; the combo box and list types
// override this.
int CLangInfoBase::IsControlOfKind(HWND) {
    return 0;
}

int CLangInfoBase::CheckControlClass(HWND parent, LPCWSTR className) {
    // The entry number serves as the dialog item id, and -1 marks an entry without one.
    if (m_number == -1 || !className || !*className || !parent)
        return 0;
    HWND child = GetDlgItem(parent, m_number);
    if (!child)
        return 0;
    WCHAR actual[256] = {};
    if (GetClassNameW(child, actual, 256) <= 0)
        return 0;
    // The comparison is exact, including upper and lower case.
    return std::u16string_view(actual) == std::u16string_view(className) ? 1 : 0;
}

int CComboBoxResInfo::IsControlOfKind(HWND parent) {
    return CheckControlClass(parent, u"ComboBox");
}

int CListCtrlResInfo::IsControlOfKind(HWND parent) {
    return CheckControlClass(parent, u"SysListView32");
}

void CLangResMgr::Clear() {
    m_captions.clear();
    m_comboBoxes.clear();
    m_listCtrls.clear();
    m_moduleStrings.clear();
    m_commonStrings.clear();
    m_moduleMessages.clear();
    m_commonMessages.clear();
    m_keyTexts.clear();
}

bool CLangResMgr::SelectFile(LPCWSTR folder, uint32_t languageId) {
    const CString name = DatName(languageId);
    if (!FileExists(CString(folder) + u"\\" + name))
        return false;
    // The members change only once the file is known to exist, so a failed try leaves the way open
    // for the English one.
    m_folder = folder;
    m_fileName = name;
    m_languageId = languageId;
    m_loaded = 1;
    return true;
}

int32_t CLangResMgr::SetLanguage(LPCWSTR folder, uint32_t languageId) {
    // Cleared before the search, so a failed switch leaves no texts of the previous language
    // behind.
    Clear();
    m_loaded = 0;
    if (!folder || !*folder)
        return -1;
    // 2 means the requested file was found, even when that is English; 1 means English stands in
    // for another language. LoadModuleTexts bases its warning on this difference.
    if (SelectFile(folder, languageId))
        return 2;
    if (SelectFile(folder, kEnglish))
        return 1;
    return -1;
}

CString CLangResMgr::FilePath() const {
    return m_folder + u"\\" + m_fileName;
}

int32_t CLangResMgr::ReadSection(LPCWSTR section, LPCWSTR path, std::vector<WCHAR>& buffer, DWORD& length) {
    length = 0;
    if (!section || !*section || !path || !*path)
        return -3;
    try {
        // At size 520 an answer of 518 is taken as cut off and the section is read again at 780,
        // while 300 is accepted. A section that just fits is therefore read twice, which costs
        // time but loses nothing.
        for (DWORD size = kFirstSectionBuffer;; size += kSectionBufferStep) {
            buffer.assign(size, 0);
            const DWORD read = GetPrivateProfileSectionW(section, buffer.data(), size, path);
            // A missing section and an empty one look the same here, and both give -1.
            if (read == 0)
                return -1;
            // A full buffer may have cut the section; only a shorter answer is known to be whole.
            if (read != size - 2) {
                length = read;
                return 0;
            }
        }
    } catch (const std::bad_alloc&) {
        // length is still 0 at this point, so the caller sees no partial section.
        buffer.clear();
        return -10;
    }
}

int32_t CLangResMgr::LoadSection(LPCWSTR section) {
    if (!section || !*section)
        return -3;
    if (!m_loaded)
        return -2;
    const CString path = FilePath();
    std::vector<WCHAR> buffer;
    for (const auto& part : kSectionOrder) {
        // For the section "Buttonsheet_DLL" the caption row reads "Buttonsheet_DLL_CAP", while the
        // common lists keep their fixed names.
        const CString name = part.name ? CString(part.name) : CString(section) + part.suffix;
        DWORD length = 0;
        // A section that cannot be read is skipped, so the method returns 0 even when none was
        // found. Loading a further section rereads the common lists, whose entries replace
        // themselves, but captions, combo boxes and list controls are appended.
        if (ReadSection(name, path, buffer, length) == 0)
            LoadSectionOfKind(part.kind, buffer.data(), length);
    }
    return 0;
}

int32_t CLangResMgr::LoadCommonSections() {
    if (!m_loaded)
        return -2;
    return ReadCommonStrings();
}

int32_t CLangResMgr::ReadCommonStrings() {
    std::vector<WCHAR> buffer;
    DWORD length = 0;
    const int32_t result = ReadSection(u"COMMON", FilePath(), buffer, length);
    if (result != 0)
        return result;
    LoadSectionOfKind(Kind::Common, buffer.data(), length);
    return 0;
}

void CLangResMgr::LoadSectionOfKind(Kind kind, const WCHAR* lines, size_t length) {
    if (!lines)
        return;
    size_t start = 0;
    // Lines are separated by a null character and an empty line ends the section. For "A=1" and
    // "B=2" with length 8, the lines start at 0 and 4, and the loop stops at 8.
    while (start < length && lines[start]) {
        size_t end = start;
        while (end < length && lines[end])
            ++end;
        StoreLine(kind, std::u16string_view(lines + start, end - start));
        start = end + 1;
    }
}

std::u16string CLangResMgr::ExpandReference(std::u16string_view text) const {
    const Reference ref = ParseReference(text);
    if (ref.list == RefList::None)
        return std::u16string(text);
    const auto& list = ref.list == RefList::CmnStr ? m_commonStrings : m_commonMessages;
    // A reference without a usable number, beyond the list or to an empty slot gives an empty
    // text, so the raw reference is not shown. Text then falls back to its English default.
    if (!ref.number || static_cast<size_t>(*ref.number) >= list.size() || !list[*ref.number])
        return {};
    return list[*ref.number]->m_text.str();
}

void CLangResMgr::StoreLine(Kind kind, std::u16string_view line) {
    // Such lines are beyond what the files may hold; cutting one would show a wrong text.
    if (line.size() > kMaxLangLine)
        return;
    std::u16string_view key, value;
    if (!SplitKeyValue(line, key, value))
        return;
    const std::optional<int32_t> number = ParseEntryNumber(key);
    if (!number)
        return;
    const std::vector<std::u16string_view> parts = SplitText(value);
    // The common lists are the targets of references and are stored unexpanded, so a reference is
    // followed one step and cannot run in a circle.
    const bool expand = kind != Kind::CmnStr && kind != Kind::CmnMsg;
    auto text = [&] { return ReplaceEscapes(expand ? ExpandReference(parts[0]) : std::u16string(parts[0])); };
    switch (kind) {
    case Kind::CmnStr:
    case Kind::CmnMsg:
    case Kind::ModuleMsg:
    case Kind::ModuleStr: {
        // These texts stand alone, so a line with further parts is dropped. The upper limit keeps
        // one large number from blowing up the list.
        if (parts.size() != 1 || *number > kMaxLangEntryNumber)
            return;
        auto entry = std::make_unique<CStringResInfo>();
        Fill(*entry, key, *number, text());
        auto& list = kind == Kind::CmnStr      ? m_commonStrings
                     : kind == Kind::CmnMsg    ? m_commonMessages
                     : kind == Kind::ModuleMsg ? m_moduleMessages
                                               : m_moduleStrings;
        StoreNumbered(list, std::move(entry));
        return;
    }
    case Kind::Caption: {
        auto entry = std::make_unique<CCaptionResInfo>();
        Fill(*entry, key, *number, text());
        if (parts.size() > 1)
            entry->m_extra = OptionalNumber(parts[1]);
        m_captions.push_back(std::move(entry));
        return;
    }
    case Kind::ComboBox: {
        // The second part is required here, whereas for captions it is optional.
        if (parts.size() < 2)
            return;
        auto entry = std::make_unique<CComboBoxResInfo>();
        Fill(*entry, key, *number, text());
        entry->m_first = OptionalNumber(parts[1]);
        if (parts.size() > 2)
            entry->m_extra = OptionalNumber(parts[2]);
        m_comboBoxes.push_back(std::move(entry));
        return;
    }
    case Kind::ListCtrl: {
        if (parts.size() < 4)
            return;
        auto entry = std::make_unique<CListCtrlResInfo>();
        Fill(*entry, key, *number, text());
        // Parts 1 to 3 fill the three numbers and part 4, if present, the extra one, so at least
        // four parts are needed.
        for (size_t i = 0; i < 3; ++i)
            entry->m_numbers[i] = OptionalNumber(parts[i + 1]);
        if (parts.size() > 4)
            entry->m_extra = OptionalNumber(parts[4]);
        m_listCtrls.push_back(std::move(entry));
        return;
    }
    case Kind::Common: {
        if (parts.size() != 1)
            return;
        auto entry = std::make_unique<CStringResInfo>();
        // The number stored is the position in the list, not the one in the key: the third entry
        // gets 2. The key must still hold a valid number, or the line was dropped above.
        Fill(*entry, key, static_cast<int32_t>(m_keyTexts.size()), text());
        m_keyTexts.push_back(std::move(entry));
        return;
    }
    }
}

int32_t CLangResMgr::GetString(LPCWSTR key, CString& text) const {
#ifndef VKR_VIEWS_HOST
    // Except in the host's own build, a miss leaves an empty text. There the caller's text
    // survives, so it must be emptied beforehand if a miss is to be noticed.
    text.Empty();
#endif
    if (!key)
        return 0;
    const std::u16string_view wanted(key);
    // The first entry with the key wins, unlike in the numbered lists, where a later line replaces
    // an earlier one. The result is 0 either way, so the text alone tells whether something was
    // found.
    for (const auto& entry : m_keyTexts) {
        if (entry->m_key.str() == wanted) {
            text = entry->m_text;
            return 0;
        }
    }
    return 0;
}

int32_t CLangResMgr::GetListText(int32_t index, CString* text) const {
    // The index is the entry number from the module's "_STR" section. -3 means a null target or an
    // index outside the list, -1 a gap in the numbering; in both cases *text is untouched.
    if (!text || index < 0 || static_cast<size_t>(index) >= m_moduleStrings.size())
        return -3;
    const auto& entry = m_moduleStrings[static_cast<size_t>(index)];
    if (!entry)
        return -1;
    *text = entry->m_text;
    return 0;
}
