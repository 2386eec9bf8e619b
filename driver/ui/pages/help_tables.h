// The help topics of the pages and dialogs: one topic per dialog and, per dialog, the topics of its
// controls. Written as ranges of control ids and expanded at compile time into the {control, topic} pairs
// that end with control 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Maps controls to help topics, dialog by dialog. The range arrays are the source to edit; expand
// turns each into a pair table at compile time, kDialogTables lists the tables by dialog, and
// kDialogTopics holds the topic of the dialog as a whole. A search has to start from the dialog,
// because control ids repeat: 4502 has topic 0x4050 in dialog 901 and 0x2820 in 4300. Within a
// table it walks the pairs until control 0.
struct HelpPair {
    int32_t control;
    int32_t topic;
};

namespace help_tables {

struct HelpRange {
    // Both ends are included, so a single control has first equal to last.
    int32_t topic, first, last;
};

// Must count exactly what the loop of expand writes. {0x2005, 2117, 2118} counts 2, and a range
// with last below first counts 0, so that no negative difference turns into a huge size_t.
template <size_t N> constexpr size_t pairCount(const HelpRange (&ranges)[N]) {
    size_t n = 0;
    for (const auto& r : ranges)
        n += r.last >= r.first ? size_t(r.last - r.first + 1) : 0;
    return n;
}

// Takes the array by reference so that its length is known to the compiler, and adds one element
// for the end mark. {0x7020, 4200, 4203} becomes four pairs from {4200, 0x7020} to {4203, 0x7020};
// with 12 controls in all, kHelp902 has 13 elements. Control 0 must not lie in a real range, as a
// search would stop there.
template <const auto& Ranges> constexpr auto expand() {
    std::array<HelpPair, pairCount(Ranges) + 1> out{};
    size_t i = 0;
    for (const auto& r : Ranges)
        for (int32_t c = r.first; c <= r.last; ++c)
            out[i++] = {c, r.topic};
    out[i] = {0, 0};
    return out;
}

// A topic takes several ranges when its controls are not consecutive: 2184, 2186 and 2194 share
// 0x2105, while 2185 has no pair.
inline constexpr HelpRange kHelp900Ranges[] = {
    {0x2005, 2117, 2118}, {0x2008, 2119, 2119}, {0x2090, 2155, 2156}, {0x2100, 2157, 2157},
    {0x2105, 2184, 2184}, {0x2105, 2186, 2186}, {0x2105, 2194, 2194}, {0x2110, 2187, 2187},
    {0x2110, 2189, 2189}, {0x2110, 2195, 2195}, {0x2115, 2190, 2191}, {0x2610, 2162, 2163},
    {0x2010, 2102, 2103}, {0x2015, 2105, 2105}, {0x2015, 2193, 2193}, {0x2025, 2114, 2114},
    {0x2900, 2168, 2169}, {0x2900, 2171, 2171}, {0x2900, 2183, 2183}, {0x2900, 2192, 2192},
    {0x2950, 2174, 2175}, {0x20C0, 2129, 2129}, {0x20C5, 2131, 2134}, {0x20C5, 2181, 2181},
    {0x20D5, 2149, 2149}
};
inline constexpr HelpRange kHelp901Ranges[] = {
    {0x4075, 2548, 2549}, {0x4080, 2550, 2550}, {0x4005, 2501, 2504}, {0x4010, 2507, 2512},
    {0x4050, 4502, 4509}, {0x4050, 4516, 4516}, {0x4055, 4490, 4490}, {0x4090, 2564, 2565},
    {0x20D5, 2541, 2541}
};
inline constexpr HelpRange kHelp902Ranges[] = {
    {0x7020, 4200, 4203}, {0x7005, 4204, 4207}, {0x7065, 4255, 4258}
};
inline constexpr HelpRange kHelp903Ranges[] = {
    {0x5030, 4100, 4101}, {0x5030, 4103, 4103}, {0x5035, 4104, 4105}, {0x5035, 4107, 4107},
    {0x5080, 4144, 4145}, {0x5080, 4147, 4147}, {0x5055, 4112, 4112}, {0x5040, 4116, 4117},
    {0x5040, 4119, 4119}, {0x5060, 4120, 4121}, {0x5060, 4123, 4123}, {0x5065, 4124, 4125},
    {0x5065, 4127, 4127}, {0x5070, 4132, 4133}, {0x5070, 4135, 4135}, {0x5075, 4128, 4129},
    {0x5075, 4131, 4131}
};
inline constexpr HelpRange kHelp2960Ranges[] = {
    {0x6005, 2961, 2961}, {0x6010, 2962, 2962}, {0x6015, 2963, 2963}
};
inline constexpr HelpRange kHelp4300Ranges[] = {
    {0x2805, 4301, 4301}, {0x2820, 4502, 4502}, {0x2825, 4503, 4503}, {0x2830, 4504, 4504},
    {0x2845, 4505, 4505}, {0x2835, 4535, 4535}, {0x2840, 4536, 4536}
};
// The 0x2900 ranges equal those of dialog 900, so both dialogs give the same topic for controls
// 2168, 2169, 2171, 2183 and 2192.
inline constexpr HelpRange kHelp4507Ranges[] = {
    {0x2810, 4512, 4512}, {0x2105, 4514, 4514}, {0x2105, 4516, 4516}, {0x2105, 4549, 4549},
    {0x2110, 4517, 4517}, {0x2110, 4519, 4519}, {0x2110, 4550, 4550}, {0x2115, 4526, 4527},
    {0x2610, 4533, 4534}, {0x2010, 4528, 4529}, {0x2015, 4530, 4531}, {0x2025, 4532, 4532},
    {0x2900, 2168, 2169}, {0x2900, 2171, 2171}, {0x2900, 2183, 2183}, {0x2900, 2192, 2192}, {0x5, 4542, 4542},
    {0x10, 4543, 4543}
};
inline constexpr HelpRange kHelp4600Ranges[] = {
    {0x4605, 4601, 4604}, {0x4605, 4610, 4614}, {0x5, 4606, 4606}, {0x10, 4607, 4607}
};
inline constexpr HelpRange kHelp4700Ranges[] = {
    {0x5C05, 4702, 4702}, {0x5C10, 4703, 4703}, {0x5C15, 4704, 4707}, {0x5C15, 4720, 4720},
    {0x5C20, 4711, 4716}, {0x5, 4717, 4717}, {0x10, 4718, 4718}
};
inline constexpr HelpRange kHelp4800Ranges[] = {
    {0x2705, 4802, 4810}, {0x2710, 4811, 4816}, {0x2715, 4817, 4818}, {0x5, 4819, 4819}, {0x10, 4820, 4820}
};
inline constexpr HelpRange kHelp5060Ranges[] = {
    {0x2315, 5063, 5063}, {0x2315, 5066, 5067}, {0x2315, 5079, 5080}, {0x2315, 5185, 5186},
    {0x2315, 5189, 5193}, {0x2315, 5240, 5251}, {0x2325, 5065, 5065}, {0x2370, 5196, 5196},
    {0x2380, 5197, 5197}, {0x2385, 5198, 5198}, {0x2365, 5128, 5128}
};
inline constexpr HelpRange kHelp5400Ranges[] = {
    {0x2405, 5401, 5402}, {0x2445, 5414, 5414}, {0x2450, 5415, 5415}, {0x2410, 5403, 5404},
    {0x2415, 5405, 5406}, {0x2420, 5407, 5408}, {0x2425, 5409, 5409}, {0x2430, 5410, 5410},
    {0x2435, 5411, 5411}, {0x2440, 5412, 5412}
};
inline constexpr HelpRange kHelp6150Ranges[] = {
    {0x5205, 6151, 6151}, {0x5210, 6152, 6152}, {0x5215, 6153, 6153}, {0x5220, 6154, 6154},
    {0x5230, 6158, 6158}, {0x5235, 6169, 6169}, {0x5240, 6179, 6179}, {0x5285, 6197, 6197},
    {0x5260, 6177, 6178}, {0x5255, 6162, 6165}, {0x5255, 6174, 6175}, {0x5, 6166, 6166}, {0x10, 6167, 6167}
};
// The ranges are not sorted by control id and need not be: they do not overlap, so the order of
// the pairs does not change which topic a control gets.
inline constexpr HelpRange kHelp7500Ranges[] = {
    {0x5405, 7501, 7502}, {0x5410, 7505, 7506}, {0x5415, 7507, 7508}, {0x5420, 7503, 7504},
    {0x5425, 7509, 7511}, {0x5430, 7512, 7514}, {0x5430, 7640, 7640}, {0x5435, 7516, 7517},
    {0x5440, 7518, 7518}, {0x5445, 7519, 7519}, {0x5450, 7520, 7520}, {0x5455, 7522, 7525},
    {0x5460, 7526, 7529}, {0x5465, 7641, 7641}, {0x54A0, 7649, 7649}, {0x5470, 7532, 7533},
    {0x5475, 7534, 7535}, {0x5480, 7536, 7538}, {0x5485, 7539, 7541}, {0x5490, 7630, 7630},
    {0x5495, 7631, 7631}, {0x5, 7632, 7632}, {0x10, 7633, 7633}, {0x5505, 7551, 7554}, {0x5510, 7562, 7565},
    {0x5515, 7555, 7558}, {0x5520, 7566, 7569}, {0x5530, 7559, 7560}, {0x5525, 7561, 7561},
    {0x5605, 7571, 7572}, {0x5610, 7573, 7574}, {0x5615, 7575, 7578}, {0x5625, 7582, 7585},
    {0x5630, 7586, 7588}, {0x5705, 7590, 7591}, {0x5810, 7597, 7598}, {0x5805, 7593, 7596},
    {0x5905, 7602, 7603}, {0x5910, 7608, 7612}, {0x5915, 7604, 7607}, {0x5920, 7613, 7618},
    {0x5A05, 7620, 7623}, {0x5A10, 7624, 7627}, {0x5F05, 7643, 7644}, {0x5F10, 7645, 7648}
};
inline constexpr HelpRange kHelp7700Ranges[] = {
    {0x5E05, 7703, 7707}, {0x5E10, 7709, 7718}, {0x5E10, 7732, 7741}, {0x5, 7730, 7730}
};
inline constexpr HelpRange kHelp7800Ranges[] = {
    {0x5D05, 7802, 7802}, {0x5D10, 7803, 7804}, {0x5D15, 7806, 7807}, {0x5, 7808, 7808}, {0x10, 7809, 7809}
};
inline constexpr HelpRange kHelp7900Ranges[] = {
    {0x5B05, 7902, 7902}, {0x5B10, 7903, 7903}, {0x10, 7901, 7901}
};
// An array cannot have zero elements, so this holds one empty range: the loop from 0 to -1 writes
// nothing and the table consists of the end mark alone.
inline constexpr HelpRange kHelp7950Ranges[] = {
    {0, 0, -1}
};

// A number added here needs an array of ranges named after it, and then gets both its expanded
// table and its row in kDialogTables.
#define VKR_HELP_TABLES(X)                                                                                   \
    X(900) X(901) X(902) X(903) X(2960) X(4300) X(4507) X(4600) X(4700) X(4800) X(5060) X(5400) X(6150)     \
        X(7500) X(7700) X(7800) X(7900) X(7950)
#define VKR_HELP_EXPAND(id) inline constexpr auto kHelp##id = expand<kHelp##id##Ranges>();
VKR_HELP_TABLES(VKR_HELP_EXPAND)
#undef VKR_HELP_EXPAND

struct DialogTable {
    int32_t dialog;
    const HelpPair* pairs;
};
// 5060 and 5199 share one table.
inline constexpr DialogTable kDialogTables[] = {
#define VKR_HELP_ROW(id) {id, kHelp##id.data()},
    VKR_HELP_TABLES(VKR_HELP_ROW)
#undef VKR_HELP_ROW
    {5199, kHelp5060.data()},
};
#undef VKR_HELP_TABLES

// topic and variantTopic are equal except for dialog 4507, which has 0x2850 and 0x2855. Dialogs
// 2960, 7900 and 7950 have a control table but no row here, so a search has to cope with a miss.
struct DialogTopicRow {
    int32_t dialog, topic, variantTopic;
};
inline constexpr DialogTopicRow kDialogTopics[] = {
    {900, 0x2000, 0x2000},  {901, 0x4000, 0x4000},  {902, 0x7000, 0x7000},  {903, 0x5000, 0x5000},
    {4300, 0x2800, 0x2800}, {4507, 0x2850, 0x2855}, {4600, 0x4600, 0x4600}, {4700, 0x5C00, 0x5C00},
    {4800, 0x2700, 0x2700}, {5060, 0x2300, 0x2300}, {5199, 0x2300, 0x2300}, {5400, 0x2400, 0x2400},
    {6150, 0x5200, 0x5200}, {7500, 0x5400, 0x5400}, {7700, 0x5E00, 0x5E00}, {7800, 0x5D00, 0x5D00},
};

} // namespace help_tables
