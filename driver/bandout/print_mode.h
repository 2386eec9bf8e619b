// The job's print mode: the values the decision tables of the data modules give for its settings.
#pragma once

#include "band_records.h"
#include "mode_select.h"

#include <map>
#include <utility>
#include <vector>

namespace bandout {

class PrintModeSettings {
public:
    // Throws TextException: kParameterException for refused flag combinations or colour modes,
    // kResourceException for a mode the tables refuse. `adjustment` and `names` may be null.
    PrintModeSettings(const BandJobRecord& job, const BandAdjustmentRecord* adjustment,
                      const BandNameRecord* names, const ModeResourceFinder& find);

    // -1 for an item no table gave.
    int Item(int id) const;
    uint16_t WordA() const { return static_cast<uint16_t>(Item(11002) * 256 + Item(11003)); }
    // Words B and C read an item no table gave as 0.
    uint16_t WordB() const { return static_cast<uint16_t>(byteItem(11004) * 256 + byteItem(11005)); }
    uint32_t WordC() const;
    int PlaneCount() const { return planes_; }
    int Microweave() const { return microweave_; }
    int AdjustmentScale() const { return scale_; }
    bool Media279() const { return media279_; }
    const BandJobRecord& Job() const { return job_; }

    // (code, value) pairs in table order: "DR" (12200/12201), "US" (12250/12251), 12500/12501.
    const std::vector<std::pair<int, int>>& DrPairs() const { return dr_; }
    const std::vector<std::pair<int, int>>& UsPairs() const { return us_; }
    const std::vector<std::pair<int, int>>& CodePairs() const { return codes_; }
    // The "EX" 0D values (items 12221 onwards, as many as 12220 says).
    const std::vector<int>& ExValues() const { return ex_; }

private:
    int byteItem(int id) const { return Item(id) == -1 ? 0 : Item(id) & 255; }
    ModeItemList lookup(int table, bool required);
    void takeFirst(const ModeItemList& items);
    void takeMode(const ModeItemList& items);
    void takeCommands(const ModeItemList& items);
    void take(int id, int value) { items_[id] = value; }
    void setItemKey(int key) { selector_.Set(key, static_cast<int16_t>(Item(key))); }
    void requireLaterTables();

    BandJobRecord job_;
    BandAdjustmentRecord adjustment_{};
    bool hasAdjustment_ = false;
    ModeResourceFinder find_;
    ModeSelector selector_;
    std::map<int, int> items_;
    int planes_ = 0;
    int microweave_ = 0;
    int scale_ = 1024;
    bool media279_ = false;
    std::vector<std::pair<int, int>> dr_, us_, codes_;
    std::vector<int> ex_;
};

} // namespace bandout
