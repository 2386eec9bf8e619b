// Colour management: ICC profiles of the machine's colour folder and colour transforms between them,
// as mscms offers them. Profiles are outside input: every offset and size in one is checked before it
// is read, and a profile that fails the checks is refused with ERROR_INVALID_PROFILE.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_ICM_H
#define VKR_INCLUDE_VKR_WIN_ICM_H

#include "vkr/win/types.h"
#include "vkr/win/error.h"
#include "vkr/win/gdi.h"

typedef HANDLE HPROFILE;
typedef HPROFILE* PHPROFILE;
typedef HANDLE HTRANSFORM;
typedef DWORD TAGTYPE;
typedef TAGTYPE* PTAGTYPE;
// CIEXYZ is GDI's, so that both headers can meet in one source.
typedef CIEXYZ* LPCIEXYZ;

// The profile header with every 32-bit field in host order (the file holds them big-endian).
// phDateTime holds the six 16-bit date and time numbers two to a field: year << 16 | month, day << 16 |
// hour, minute << 16 | second.
typedef struct tagPROFILEHEADER {
    DWORD phSize;
    DWORD phCMMType;
    DWORD phVersion;
    DWORD phClass;
    DWORD phDataColorSpace;
    DWORD phConnectionSpace;
    DWORD phDateTime[3];
    DWORD phSignature;
    DWORD phPlatform;
    DWORD phProfileFlags;
    DWORD phManufacturer;
    DWORD phModel;
    DWORD phAttributes[2];
    DWORD phRenderingIntent;
    CIEXYZ phIlluminant;
    DWORD phCreator;
    BYTE phReserved[44];
} PROFILEHEADER, *PPROFILEHEADER, *LPPROFILEHEADER;
static_assert(sizeof(PROFILEHEADER) == 128);
static_assert(offsetof(PROFILEHEADER, phDateTime) == 24 && offsetof(PROFILEHEADER, phSignature) == 36);
static_assert(offsetof(PROFILEHEADER, phRenderingIntent) == 64 && offsetof(PROFILEHEADER, phCreator) == 80);

#define PROFILE_FILENAME 1
#define PROFILE_MEMBUFFER 2
#define PROFILE_READ 1
#define PROFILE_READWRITE 2

typedef struct tagPROFILE {
    DWORD dwType; // PROFILE_FILENAME: pProfileData is a wide path; PROFILE_MEMBUFFER: the bytes
    PVOID pProfileData;
    DWORD cbDataSize; // bytes, including the NUL of a path
} PROFILE, *PPROFILE, *LPPROFILE;

// Header values.
#define PROFILE_SIGNATURE 0x61637370 // 'acsp'
#define CLASS_MONITOR 0x6D6E7472     // 'mntr'
#define CLASS_PRINTER 0x70727472     // 'prtr'
#define CLASS_SCANNER 0x73636E72     // 'scnr'
#define CLASS_LINK 0x6C696E6B        // 'link'
#define CLASS_ABSTRACT 0x61627374    // 'abst'
#define CLASS_COLORSPACE 0x73706163  // 'spac'
#define CLASS_NAMED 0x6E6D636C       // 'nmcl'
#define SPACE_XYZ 0x58595A20         // 'XYZ '
#define SPACE_Lab 0x4C616220         // 'Lab '
#define SPACE_RGB 0x52474220         // 'RGB '
#define SPACE_GRAY 0x47524159        // 'GRAY'
#define SPACE_CMYK 0x434D594B        // 'CMYK'
#define SPACE_CMY 0x434D5920         // 'CMY '

// Rendering intents.
#define INTENT_PERCEPTUAL 0
#define INTENT_RELATIVE_COLORIMETRIC 1
#define INTENT_SATURATION 2
#define INTENT_ABSOLUTE_COLORIMETRIC 3

// Transform flags: the quality in the low bits, options above.
#define PROOF_MODE 0x00000001
#define NORMAL_MODE 0x00000002
#define BEST_MODE 0x00000003
#define ENABLE_GAMUT_CHECKING 0x00010000
#define USE_RELATIVE_COLORIMETRIC 0x00020000
#define FAST_TRANSLATE 0x00040000
#define PRESERVEBLACK 0x00100000
#define INDEX_DONT_CARE 0
#define CMM_FROM_PROFILE INDEX_DONT_CARE

// Pixel layouts. Names read a pixel as a little-endian number from its high byte down, as DIBs store
// them: BM_RGBTRIPLETS and BM_xRGBQUADS hold blue, green, red in memory order (the DIB order);
// BM_BGRTRIPLETS and BM_xBGRQUADS hold red, green, blue. BM_CMYKQUADS holds cyan, magenta, yellow, black
// in memory order and BM_KYMCQUADS the reverse. BM_GRAY is one byte. The x byte of quads is copied from
// a quad input and left alone otherwise.
typedef enum {
    BM_x555RGB = 0x0000,
    BM_565RGB = 0x0001,
    BM_RGBTRIPLETS = 0x0002,
    BM_BGRTRIPLETS = 0x0004,
    BM_xRGBQUADS = 0x0008,
    BM_10b_RGB = 0x0009,
    BM_16b_RGB = 0x000A,
    BM_xBGRQUADS = 0x0010,
    BM_CMYKQUADS = 0x0020,
    BM_x555XYZ = 0x0101,
    BM_XYZTRIPLETS = 0x0201,
    BM_LabTRIPLETS = 0x0203,
    BM_GRAY = 0x0209,
    BM_KYMCQUADS = 0x0305,
} BMFORMAT;

// Called after each line; FALSE stops the translation (ERROR_CANCELLED).
typedef BOOL(WINAPI* PBMCALLBACKFN)(ULONG ulMax, ULONG ulCurrent, LPARAM ulCallbackData);

// Colours of TranslateColors: 16-bit channels.
typedef enum {
    COLOR_GRAY = 1,
    COLOR_RGB,
    COLOR_XYZ,
    COLOR_Yxy,
    COLOR_Lab,
    COLOR_3_CHANNEL,
    COLOR_CMYK,
    COLOR_5_CHANNEL,
    COLOR_6_CHANNEL,
    COLOR_7_CHANNEL,
    COLOR_8_CHANNEL,
    COLOR_NAMED,
} COLORTYPE;
typedef struct tagGRAYCOLOR {
    WORD gray;
} GRAYCOLOR;
typedef struct tagRGBCOLOR {
    WORD red;
    WORD green;
    WORD blue;
} RGBCOLOR;
typedef struct tagCMYKCOLOR {
    WORD cyan;
    WORD magenta;
    WORD yellow;
    WORD black;
} CMYKCOLOR;
typedef union tagCOLOR {
    GRAYCOLOR gray;
    RGBCOLOR rgb;
    CMYKCOLOR cmyk;
    struct {
        DWORD reserved1;
        VOID* reserved2;
    };
} COLOR, *PCOLOR, *LPCOLOR;
static_assert(sizeof(COLOR) == 16);

// Enumeration of the colour folder by header values.
#define ENUM_TYPE_VERSION 0x0300
#define ET_DEVICENAME 0x00000001
#define ET_MEDIATYPE 0x00000002
#define ET_DITHERMODE 0x00000004
#define ET_RESOLUTION 0x00000008
#define ET_CMMTYPE 0x00000010
#define ET_CLASS 0x00000020
#define ET_DATACOLORSPACE 0x00000040
#define ET_CONNECTIONSPACE 0x00000080
#define ET_SIGNATURE 0x00000100
#define ET_PLATFORM 0x00000200
#define ET_PROFILEFLAGS 0x00000400
#define ET_MANUFACTURER 0x00000800
#define ET_MODEL 0x00001000
#define ET_ATTRIBUTES 0x00002000
#define ET_RENDERINGINTENT 0x00004000
#define ET_CREATOR 0x00008000
#define ET_DEVICECLASS 0x00010000
typedef struct tagENUMTYPEW {
    DWORD dwSize;
    DWORD dwVersion;
    DWORD dwFields;
    PCWSTR pDeviceName;
    DWORD dwMediaType;
    DWORD dwDitheringMode;
    DWORD dwResolution[2];
    DWORD dwCMMType;
    DWORD dwClass;
    DWORD dwDataColorSpace;
    DWORD dwConnectionSpace;
    DWORD dwSignature;
    DWORD dwPlatform;
    DWORD dwProfileFlags;
    DWORD dwManufacturer;
    DWORD dwModel;
    DWORD dwAttributes[2];
    DWORD dwRenderingIntent;
    DWORD dwCreator;
    DWORD dwDeviceClass;
} ENUMTYPEW, *PENUMTYPEW;

#define LCS_sRGB 0x73524742                // 'sRGB'
#define LCS_WINDOWS_COLOR_SPACE 0x57696E20 // 'Win '

// Every call takes only the local machine (a null machine name); sizes are in bytes.

// The machine's C:\Windows\System32\spool\drivers\color.
VKR_API BOOL GetColorDirectoryW(PCWSTR pMachineName, PWSTR pBuffer, PDWORD pdwSize);
// A file name without a folder is taken from the colour folder. The whole profile is read at open;
// one that is shorter than its header or whose header size disagrees is refused.
VKR_API HPROFILE OpenColorProfileW(PPROFILE pProfile, DWORD dwDesiredAccess, DWORD dwShareMode,
                                   DWORD dwCreationMode);
VKR_API BOOL CloseColorProfile(HPROFILE hProfile);
// TRUE with *pbValid TRUE for a profile whose structure and tags hold; FALSE with *pbValid FALSE and
// ERROR_INVALID_PROFILE otherwise.
VKR_API BOOL IsColorProfileValid(HPROFILE hProfile, PBOOL pbValid);
VKR_API BOOL GetColorProfileHeader(HPROFILE hProfile, PPROFILEHEADER pHeader);
VKR_API BOOL GetCountColorProfileElements(HPROFILE hProfile, PDWORD pnElementCount);
// dwIndex counts from 1.
VKR_API BOOL GetColorProfileElementTag(HPROFILE hProfile, DWORD dwIndex, PTAGTYPE pTagType);
// With a null pElement *pcbElement receives the tag's size; otherwise up to *pcbElement bytes from
// dwOffset are copied and *pcbElement receives the count. ERROR_TAG_NOT_FOUND for a missing tag.
VKR_API BOOL GetColorProfileElement(HPROFILE hProfile, TAGTYPE tag, DWORD dwOffset, PDWORD pcbElement,
                                    PVOID pElement, PBOOL pbReference);
VKR_API BOOL IsColorProfileTagPresent(HPROFILE hProfile, TAGTYPE tag, PBOOL pbPresent);

// One intent for the whole chain, or one per profile. A chain of one profile data repeated is the
// identity. The profiles may be closed once the transform exists.
VKR_API HTRANSFORM CreateMultiProfileTransform(PHPROFILE pahProfiles, DWORD nProfiles, PDWORD padwIntent,
                                               DWORD nIntents, DWORD dwFlags, DWORD indexPreferredCMM);
VKR_API BOOL DeleteColorTransform(HTRANSFORM hxform);
// Strides of 0 mean rows padded to 4 bytes.
VKR_API BOOL TranslateBitmapBits(HTRANSFORM hColorTransform, PVOID pSrcBits, BMFORMAT bmInput, DWORD dwWidth,
                                 DWORD dwHeight, DWORD dwInputStride, PVOID pDestBits, BMFORMAT bmOutput,
                                 DWORD dwOutputStride, PBMCALLBACKFN pfnCallBack, LPARAM ulCallbackData);
VKR_API BOOL TranslateColors(HTRANSFORM hColorTransform, PCOLOR paInputColors, DWORD nColors,
                             COLORTYPE ctInput, PCOLOR paOutputColors, COLORTYPE ctOutput);

// File names (no folders) of the valid profiles of the colour folder whose header fields match, as a
// double-NUL-terminated list. ERROR_INSUFFICIENT_BUFFER with the size needed; ERROR_NO_MORE_FILES when
// none matches.
VKR_API BOOL EnumColorProfilesW(PCWSTR pMachineName, PENUMTYPEW pEnumRecord, PBYTE pEnumerationBuffer,
                                PDWORD pdwSizeOfEnumerationBuffer, PDWORD pnProfiles);
// The path of the sRGB profile in the colour folder for LCS_sRGB and LCS_WINDOWS_COLOR_SPACE.
VKR_API BOOL GetStandardColorSpaceProfileW(PCWSTR pMachineName, DWORD dwProfileID, PWSTR pProfilename,
                                           PDWORD pdwSize);
#endif // VKR_INCLUDE_VKR_WIN_ICM_H
