// VK-R2210: the 4-inch model for industrial lines: rear fan-fold, external unwinder and continuous
// media added, and sold with dye or pigment inks.
#include "model_data.h"

namespace models {

ModelTraits vkR2210() {
    ModelTraits m;
    m.name = "VK-R2210";
    m.fileStem = "VKR2210";
    m.printWidth = 1530; // 4.25 inch
    m.maxLength = 12960; // 36 inch
    //          id  name flagsA      flagsB  max w  min w  max l  min l  length limit (0.1 mm)
    m.sources = {{256, 0, 0x00000000, 0x0002, 1080, 254, 9144, 127, 9144},
                 {257, 1, 0x00000000, 0x0042, 1080, 254, 9144, 127, 9144},
                 {258, 2, 0x00000000, 0x0014, 1080, 254, 3048, 254, 3048},
                 {259, 3, 0x00000000, 0x0004, 1080, 254, 3048, 254, 3048},
                 {264, 4, 0x00040000, 0x0012, 1080, 254, 9144, 127, 9144},
                 {268, 5, 0x00040000, 0x0008, 1080, 254, 9144, 127, 9144},
                 {4, 6, 0x00000000, 0x0001, 1080, 508, 3556, 508, 3556}};
    m.flagsA = 0x00000400;
    m.flagsB = 0x02000000;
    m.flagsC = 0x00000001;
    m.flagsD = 0x00000020;
    // Dye set first, then the pigment set; positions K, C, M, Y.
    m.inkVariants = {{{0x21, 0x22, 0x23, 0x24}}, {{0x31, 0x32, 0x33, 0x34}}};
    m.currentInkVariant = 0;
    m.defaultInkVariant = 0;
    m.modelCode = 2210;
    return m;
}

} // namespace models
