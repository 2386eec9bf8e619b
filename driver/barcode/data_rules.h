// Turning the caller's data into the bytes the encoders see, and the length, character and structure
// rules of each symbology.
#pragma once

namespace barcode {

class BarcodeJob;

int DecodeBarcodeInput(BarcodeJob& job, int length, const unsigned char* data);
int CheckBarcodeData(const BarcodeJob& job, int type, int length);

} // namespace barcode
