// The records that cross the application printing interface, by the sizes the exports read and write.
// Their layouts come with the operations that fill them.
#pragma once

struct PicPrinterDescA;  // 144 bytes
struct PicPrinterDescW;  // 272
struct PicDataA;         // 2036
struct PicDataW;         // 3368
struct PicRangeA;        // 10336
struct PicRangeW;        // 18000
struct PicPrintingInfoA; // 960
struct PicPrintingInfoW; // 1848
struct PicPresetSelect;  // 152
struct PicPresetA;       // 1304
struct PicPresetW;       // 2604
