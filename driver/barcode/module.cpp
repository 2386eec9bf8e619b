// The module of Barcodemaker: the exports live in the shared objects; nothing runs at load time.
#include "exports.h"
