// Operation 9, the cutter position alignment: the page walk of the cutter tables with the media lists
// that the driver's preset interface reports.
#pragma once
#include "align_pattern_table.h"
#include "setting_flows.h"

class CCutterAlignFlow : public COperationFlow {
public:
    explicit CCutterAlignFlow(CUtContext& c) : COperationFlow(c) {}
    virtual ~CCutterAlignFlow() = default;

    WORD Run();
    WORD RunPages();

    CCutterPatternTable patterns;
    CAlignValueTable values;
};
