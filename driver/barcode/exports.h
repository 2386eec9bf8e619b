// The exports of Barcodemaker.
#pragma once

#include "barcode_records.h"

#include "vkr/win/types.h"

VKR_API int GetDllVersion(int* version);
VKR_API int MakeBarcode(int type, barcode::BarcodeRequest* request, int* width, int* height, int* margins,
                        BSTR* image, int mode);
VKR_API int BinaryToNibble(const unsigned char* data, int length, BSTR* text);
