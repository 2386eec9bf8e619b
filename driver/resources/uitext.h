// String ids shared by the driver's resource libraries.
#pragma once

#define IDS_LANGUAGE_NAME 1
#define IDS_PRODUCT_NAME 2
#define IDS_PREVIEW_CAPTION 3
