// VK-R2220: the 8-inch model. Wide internal roll, the two large-format rolls whose page length comes
// from the LFP records, rear fan-fold and manual feed.
#include "model_data.h"

namespace models {

ModelTraits vkR2220() {
    ModelTraits m;
    m.name = "VK-R2220";
    m.fileStem = "VKR2220";
    m.printWidth = 3060; // 8.5 inch
    m.maxLength = 12960; // 36 inch
    //          id  name flagsA      flagsB  max w  min w  max l  min l  length limit (0.1 mm)
    m.sources = {{256, 0, 0x00000000, 0x0002, 2159, 508, 9144, 127, 9144},
                 {257, 1, 0x00000000, 0x0042, 2159, 508, 9144, 127, 9144},
                 {258, 2, 0x00000000, 0x0014, 2159, 508, 3048, 254, 3048},
                 {530, 7, 0x08000000, 0x2002, 2159, 508, 15240, 127, 15240},
                 {531, 8, 0x08000000, 0x2042, 2159, 508, 15240, 127, 15240},
                 {4, 6, 0x00000000, 0x0001, 2159, 508, 3556, 508, 3556}};
    m.flagsA = 0x00000400;
    m.flagsB = 0x02000000;
    m.flagsC = 0x00000301; // 256 and 512: sources 530 and 531 take their length from the LFP records
    m.flagsD = 0x00000020;
    m.inkVariants = {{{0x41, 0x42, 0x43, 0x44}}};
    m.currentInkVariant = 0;
    m.defaultInkVariant = 0;
    m.lfpLengths = {21600, 21600}; // 60 inch, one record per large-format roll
    m.modelCode = 2220;
    return m;
}

} // namespace models
