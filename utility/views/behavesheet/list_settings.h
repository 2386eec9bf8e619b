// The common work of a page whose printer settings are each chosen from one drop-down list: reading the
// stored values on the first entry, the warning for values the lists do not show, selecting the stored
// values, and the apply to the printer or to the backup file with its partial-success rule.
#pragma once

#include "option_rows.h"

#include "host_messages.h"

#include <cstdint>
#include <vector>

struct ListSetting {
    int32_t setting;
    OptionTable table;
    int32_t fileDefault; // stands in for a value never read, in save-to-file mode
    CCXComboBox* list;
    int32_t* stored; // -1 for no value
};

class ListSettings {
public:
    ListSettings(CCommonFormView& view, std::vector<ListSetting> settings) : view_(view), settings_(std::move(settings)) {}

    // Reads the stored values while the manager table is loaded; a value never read becomes -1, or in
    // save-to-file mode the default, which goes into the backup set at once so the file is complete.
    void ReadStored() {
        ManagerEntryTable* table = view_.Manager();
        if (!table || !table->GetSettingValue)
            return;
        for (ListSetting& s : settings_) {
            int32_t value = *s.stored;
            if (table->GetSettingValue(s.setting, &value) == -26) {
                value = -1;
                if (view_.SaveToFileMode()) {
                    value = s.fileDefault;
                    if (table->UpdateBackupValue)
                        table->UpdateBackupValue(s.setting, value);
                }
            }
            *s.stored = value;
        }
    }

    // One warning covers every stored value the lists cannot show.
    void WarnUnsupported() const {
        bool unsupported = false;
        for (const ListSetting& s : settings_)
            if (*s.stored != -1 && !s.table.Lists(*s.stored))
                unsupported = true;
        if (unsupported && !view_.Quiet())
            view_.Ask(view_.Text(kUnsupportedValuesText.key, kUnsupportedValuesText.english), MB_OK | MB_ICONWARNING);
    }

    void FillLists() const {
        for (const ListSetting& s : settings_)
            FillOptionList(view_, *s.list, s.table);
    }

    // -1 clears a list; a value the list does not show leaves it as it is.
    void SelectStored() const {
        for (const ListSetting& s : settings_) {
            if (*s.stored == -1)
                s.list->SetCurSel(-1);
            else if (s.table.Lists(*s.stored))
                s.list->SelectByItemData(*s.stored);
        }
    }

    int32_t Current(size_t i) const { return SelectedOption(*settings_[i].list, *settings_[i].stored); }
    bool Valid(size_t i, int32_t value) const { return settings_[i].table.Lists(value); }

    bool Modified() const {
        for (size_t i = 0; i < settings_.size(); ++i)
            if (Current(i) != *settings_[i].stored)
                return true;
        return false;
    }

    void UpdateApplyButton() const {
        bool any = false;
        for (size_t i = 0; i < settings_.size(); ++i)
            any = any || Valid(i, Current(i));
        view_.SendToHost(UWM_APPLY_ENABLE, any ? 1 : 0);
    }

    // The backup set takes the valid choices and the host writes the target file.
    int32_t SaveToFile() {
        std::vector<int32_t> chosen = Choices();
        ManagerEntryTable* table = view_.Manager();
        if (!table) {
            view_.ShowResult(-5);
            return -5;
        }
        for (size_t i = 0; i < settings_.size(); ++i)
            if (Valid(i, chosen[i]) && table->UpdateBackupValue)
                table->UpdateBackupValue(settings_[i].setting, chosen[i]);
        int32_t result = 0;
        view_.SendToHost(UWM_RUN_BACKUP, (WPARAM)view_.Block()->TargetFilePath, (LPARAM)&result);
        view_.SendToHost(UWM_BACKUP_FLOW, (WPARAM)(intptr_t)result);
        if (result == 0)
            Keep(chosen);
        return result;
    }

    // Sends the valid choices; a skipped one makes a success partial (1).
    int32_t ApplyToPrinter() {
        std::vector<int32_t> chosen = Choices();
        int32_t result = -5;
        if (ManagerEntryTable* table = view_.Manager()) {
            bool partial = false;
            if (table->ClearUpdateList)
                table->ClearUpdateList();
            for (size_t i = 0; i < settings_.size(); ++i) {
                if (!Valid(i, chosen[i]))
                    partial = true;
                else if (table->SetUpdateList)
                    table->SetUpdateList(settings_[i].setting, chosen[i]);
            }
            result = 0;
            view_.RunApply(&result);
            if (result == 0) {
                Keep(chosen);
                if (partial)
                    result = 1;
                else if (!view_.Quiet())
                    view_.Ask(view_.Text(kCompletedText.key, kCompletedText.english), MB_OK | MB_ICONINFORMATION);
            }
        }
        view_.ShowResult(result);
        return result;
    }

private:
    std::vector<int32_t> Choices() const {
        std::vector<int32_t> chosen;
        for (size_t i = 0; i < settings_.size(); ++i)
            chosen.push_back(Current(i));
        return chosen;
    }
    void Keep(const std::vector<int32_t>& chosen) {
        for (size_t i = 0; i < settings_.size(); ++i)
            if (Valid(i, chosen[i]))
                *settings_[i].stored = chosen[i];
    }

    CCommonFormView& view_;
    std::vector<ListSetting> settings_;
};
