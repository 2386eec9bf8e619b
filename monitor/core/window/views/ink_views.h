// The ink tank view (four cartridge meters with their labels) and the maintenance tank view (one meter
// and its caption): the status record's remains and condition bits turned into ink meter commands.
#pragma once

#include "meter_command_record.h"
#include "view_base.h"

#include <cstdint>

// A meter of a view: control, set-up command, level command, height percent, label control.
struct MeterRow {
    int meter, setupCommand, levelCommand, heightPercent, label;
};
inline constexpr MeterRow kInkMeterRows[] = {
    {390, 13, 14, 100, 359}, {391, 13, 14, 100, 360}, {392, 13, 14, 100, 361}, {393, 13, 14, 100, 362}, {0, 0, 0, 0, 0}};
inline constexpr MeterRow kTankMeterRows[] = {{491, 13, 14, 100, 490}, {0, 0, 0, 0, 0}};

// A condition of a meter: the bit k of its lane, the command, whether the record goes with it, the mark.
struct ConditionRow {
    int bit, command, withRecord, mark;
};
// In the order they are sent: within each row the inks 0 to 3.
inline constexpr ConditionRow kErrorConditions[] = {{1, 18, 1, 1}, {2, 18, 1, 1}, {0, 16, 0, 0}, {3, 18, 1, 0}, {4, 18, 1, 0}};
inline constexpr ConditionRow kWarningConditions[] = {{1, 15, 1, 0}, {0, 15, 1, 0}};

class CMeterViewBase : public CViewBase {
public:
    void GetViewSize(int* width, int* height) override;
    BOOL Destroy() override;

    MeterCommandRecord m_record{};
    int m_expectedCount = 0;
    BOOL m_statusValid = FALSE;

protected:
    void Send(int meter, int command, bool withRecord);
    void SetUpMeter(const MeterRow& row, int index, int kind);
    // The warnings, then the errors, for `count` meters from `first` on with lanes of the given widths.
    void ApplyConditions(const MeterRow* rows, int count, uint64_t warnings, int warningLane, uint64_t errors,
                         int errorLane);
    void Blank(const MeterRow* rows);
    void Levels(const MeterRow* rows, const uint8_t* remains, int count);
    bool m_sendLevel[4] = {};
};

class CInkTankView : public CMeterViewBase {
public:
    BOOL Initialize(HWND dialog, void* data, const ViewTexts* texts) override;
    BOOL EnableWindow(BOOL enable) override;
    BOOL ShowWindow(BOOL show) override;
    void GetViewSize(int* width, int* height) override;
    BOOL SetViewPos(int x, int y) override;
    BOOL SetViewStatus(CPrinterStatus* status, CProgressInfo* progress) override;
    virtual void SetInkInfo(HWND dialog, const short codes[4]);

    short m_codes[4] = {1, 3, 4, 5};
    RECT m_detailRect{};

private:
    void SetLabels();
};

class CMaintenanceTankView : public CMeterViewBase {
public:
    BOOL Initialize(HWND dialog, void* data, const ViewTexts* texts) override;
    BOOL EnableWindow(BOOL enable) override;
    BOOL ShowWindow(BOOL show) override;
    BOOL SetViewPos(int x, int y) override;
    BOOL SetViewStatus(CPrinterStatus* status, CProgressInfo* progress) override;
    virtual void SetTankInfo(HWND dialog);
};
