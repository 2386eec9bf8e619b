// String ids shared by the driver's resource libraries, above the ranges the model data names (paper ids,
// media, quality, source and form names) and the print-ticket strings.
#pragma once

#define IDS_LANGUAGE_NAME 65101
#define IDS_PRODUCT_NAME 65102
#define IDS_PREVIEW_CAPTION 65103
