// The ids of Carekit's resources: strings, switches, byte lists and data items of the resource and
// language modules.
#pragma once

namespace carekit {

// Joiners of numbered item lists ("#1 and #2", "#1 through #5").
constexpr unsigned kTextJoinAnd = 4000;
constexpr unsigned kTextJoinThrough = 4001;
// The table of extra items of the gap alignment pattern.
constexpr unsigned kRcDataExtraItems = 1809;

} // namespace carekit
