// VK-R2200: the 4-inch model. Internal roll with cutter, tear-off roll, front fan-fold and manual feed.
#include "model_data.h"

namespace models {

ModelTraits vkR2200() {
    ModelTraits m;
    m.name = "VK-R2200";
    m.fileStem = "VKR2200";
    m.printWidth = 1530; // 4.25 inch
    m.maxLength = 12960; // 36 inch
    //          id  name flagsA      flagsB  max w  min w  max l  min l  length limit (0.1 mm)
    m.sources = {{256, 0, 0x00000000, 0x0002, 1080, 254, 9144, 127, 9144},
                 {257, 1, 0x00000000, 0x0042, 1080, 254, 9144, 127, 9144},
                 {259, 3, 0x00000000, 0x0004, 1080, 254, 3048, 254, 3048},
                 {4, 6, 0x00000000, 0x0001, 1080, 508, 3556, 508, 3556}};
    m.flagsA = 0x00000400;
    m.flagsB = 0x02000000; // photo correction
    m.flagsC = 0x00000001;
    m.flagsD = 0x00000020;
    m.inkVariants = {{{0x21, 0x22, 0x23, 0x24}}};
    m.currentInkVariant = 0;
    m.defaultInkVariant = 0;
    m.modelCode = 2200;
    return m;
}

} // namespace models
