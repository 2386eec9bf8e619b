// The language file reader: one file per language in the host's language folder, read section by
// section through the profile functions, its texts kept in lists by kind and looked up by key.
#pragma once

#include <afxstr.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

class CLangInfoBase {
public:
    virtual ~CLangInfoBase() = default;
    virtual int IsControlOfKind(HWND parent);
    // 1 when the parent has a child with this entry's number as control id and exactly that class.
    virtual int CheckControlClass(HWND parent, LPCWSTR className);

    CString m_key;
    int32_t m_number = -1;
    CString m_text;
    int32_t m_extra = -1;
};

class CStringResInfo : public CLangInfoBase {};

class CCaptionResInfo : public CLangInfoBase {};

class CComboBoxResInfo : public CLangInfoBase {
public:
    int IsControlOfKind(HWND parent) override;

    int32_t m_first = -1;
};

class CListCtrlResInfo : public CLangInfoBase {
public:
    int IsControlOfKind(HWND parent) override;

    int32_t m_numbers[3] = {-1, -1, -1};
};

template <class T> using CLangList = std::vector<std::unique_ptr<T>>;

class CLangResMgr {
public:
    // Where a section's lines go.
    enum class Kind { CmnStr, CmnMsg, Caption, ComboBox, ListCtrl, ModuleMsg, ModuleStr, Common };

    CLangResMgr() = default;
    CLangResMgr(const CLangResMgr&) = delete;
    CLangResMgr& operator=(const CLangResMgr&) = delete;

    // 2: the language's own file, 1: the English one (language id 1033), -1: none.
    int32_t SetLanguage(LPCWSTR folder, uint32_t languageId);
    // Reads the common lists and the S_ sections of one name; 0, -3 empty name, -2 no file selected.
    int32_t LoadSection(LPCWSTR section);
    // Appends COMMON; 0, -2 no file, -1 COMMON missing or empty, -3 or -10 from the read.
    int32_t LoadCommonSections();
    // The text of the first COMMON entry with exactly this key. The plug-ins' copy empties the output
    // first; the host's copy leaves it as it was when the key is missing.
    int32_t GetString(LPCWSTR key, CString& text) const;
    // Module string by number: 0, -1 empty slot, -3 bad index or no output.
    int32_t GetListText(int32_t index, CString* text) const;
    // The whole section as double-zero-terminated lines; 0, -1 missing or empty, -3 no name or path,
    // -10 no memory.
    static int32_t ReadSection(LPCWSTR section, LPCWSTR path, std::vector<WCHAR>& buffer, DWORD& length);
    // Stores the lines of a section buffer (as ReadSection returns it) into the list of that kind.
    void LoadSectionOfKind(Kind kind, const WCHAR* lines, size_t length);
    void Clear();

    const CLangList<CCaptionResInfo>& Captions() const { return m_captions; }
    const CLangList<CComboBoxResInfo>& ComboBoxes() const { return m_comboBoxes; }
    const CLangList<CListCtrlResInfo>& ListCtrls() const { return m_listCtrls; }
    const CLangList<CStringResInfo>& ModuleStrings() const { return m_moduleStrings; }
    const CLangList<CStringResInfo>& CommonStrings() const { return m_commonStrings; }
    const CLangList<CStringResInfo>& ModuleMessages() const { return m_moduleMessages; }
    const CLangList<CStringResInfo>& CommonMessages() const { return m_commonMessages; }
    const CLangList<CStringResInfo>& KeyTexts() const { return m_keyTexts; }
    const CString& Folder() const { return m_folder; }
    const CString& FileName() const { return m_fileName; }
    uint32_t LanguageId() const { return m_languageId; }
    bool IsLoaded() const { return m_loaded != 0; }

private:
    int32_t ReadCommonStrings();
    void StoreLine(Kind kind, std::u16string_view line);
    std::u16string ExpandReference(std::u16string_view text) const;
    CString FilePath() const;
    bool SelectFile(LPCWSTR folder, uint32_t languageId);

    CLangList<CCaptionResInfo> m_captions;
    CLangList<CComboBoxResInfo> m_comboBoxes;
    CLangList<CListCtrlResInfo> m_listCtrls;
    CLangList<CStringResInfo> m_moduleStrings;
    CLangList<CStringResInfo> m_commonStrings;
    CLangList<CStringResInfo> m_moduleMessages;
    CLangList<CStringResInfo> m_commonMessages;
    CString m_folder;
    CString m_fileName;
    uint32_t m_languageId = 0xFFFFFFFFu;
    uint32_t m_loaded = 0;
    CLangList<CStringResInfo> m_keyTexts;
};
