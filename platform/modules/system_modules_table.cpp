// The functions of each system module, by the name (and the ordinal, where callers bind one) that
// GetProcAddress answers to. Every name is a function of the platform library.
#include "system_modules.h"

namespace vkr::modules {
namespace {

// A row carries the exported spelling, so the A or W ending is part of the name: FindResourceA and
// FindResourceW are two rows, while GetModuleHandleW stands here without an A form. Rows run in
// byte order, capitals before lower case, which puts GetCPInfo ahead of GetCommandLineW and the
// lstr names at the end; keeping to it makes a duplicate easy to spot. The loader's own functions
// are rows too, so a program can ask GetProcAddress for GetProcAddress.
constexpr SystemFunction k_kernel32[] = {
    {"CloseHandle", 0}, {"CompareFileTime", 0}, {"CompareStringOrdinal", 0}, {"CompareStringW", 0}, {"CopyFileW", 0},
    {"CreateDirectoryA", 0}, {"CreateDirectoryW", 0}, {"CreateEventA", 0}, {"CreateEventW", 0}, {"CreateFileA", 0},
    {"CreateFileMappingW", 0}, {"CreateFileW", 0}, {"CreateMutexA", 0}, {"CreateMutexW", 0}, {"CreateProcessW", 0},
    {"CreateSemaphoreW", 0}, {"CreateThread", 0}, {"DeleteCriticalSection", 0}, {"DeleteFileA", 0},
    {"DeleteFileW", 0}, {"DosDateTimeToFileTime", 0}, {"DuplicateHandle", 0}, {"EnterCriticalSection", 0},
    {"EnumResourceLanguagesW", 0}, {"EnumResourceNamesW", 0}, {"EnumResourceTypesW", 0},
    {"ExpandEnvironmentStringsA", 0}, {"ExpandEnvironmentStringsW", 0}, {"FileTimeToDosDateTime", 0},
    {"FileTimeToLocalFileTime", 0}, {"FileTimeToSystemTime", 0}, {"FindClose", 0}, {"FindFirstFileW", 0},
    {"FindNextFileW", 0}, {"FindResourceA", 0}, {"FindResourceExW", 0}, {"FindResourceW", 0}, {"FlushFileBuffers", 0},
    {"FlushViewOfFile", 0}, {"FreeLibrary", 0}, {"FreeResource", 0}, {"GetACP", 0}, {"GetCPInfo", 0},
    {"GetCommandLineW", 0}, {"GetComputerNameA", 0}, {"GetComputerNameW", 0}, {"GetCurrentDirectoryW", 0},
    {"GetCurrentProcess", 0}, {"GetCurrentProcessId", 0}, {"GetCurrentThread", 0}, {"GetCurrentThreadId", 0},
    {"GetDiskFreeSpaceExW", 0}, {"GetDriveTypeW", 0}, {"GetEnvironmentVariableA", 0}, {"GetEnvironmentVariableW", 0},
    {"GetExitCodeProcess", 0}, {"GetExitCodeThread", 0}, {"GetFileAttributesA", 0}, {"GetFileAttributesExW", 0},
    {"GetFileAttributesW", 0}, {"GetFileSize", 0}, {"GetFileSizeEx", 0}, {"GetFileTime", 0}, {"GetFileType", 0},
    {"GetFullPathNameW", 0}, {"GetHandleInformation", 0}, {"GetLastError", 0}, {"GetLocalTime", 0},
    {"GetLocaleInfoA", 0}, {"GetLocaleInfoW", 0}, {"GetLongPathNameW", 0}, {"GetModuleFileNameW", 0},
    {"GetModuleHandleExW", 0}, {"GetModuleHandleW", 0}, {"GetNativeSystemInfo", 0}, {"GetOEMCP", 0},
    {"GetPrivateProfileIntA", 0}, {"GetPrivateProfileIntW", 0}, {"GetPrivateProfileSectionNamesW", 0},
    {"GetPrivateProfileSectionW", 0}, {"GetPrivateProfileStringA", 0}, {"GetPrivateProfileStringW", 0},
    {"GetProcAddress", 0}, {"GetProcessHeap", 0}, {"GetProcessId", 0}, {"GetProfileIntW", 0},
    {"GetProfileStringW", 0}, {"GetShortPathNameW", 0}, {"GetStartupInfoW", 0}, {"GetStringTypeExW", 0},
    {"GetStringTypeW", 0}, {"GetSystemDefaultLCID", 0}, {"GetSystemDefaultLangID", 0},
    {"GetSystemDefaultUILanguage", 0}, {"GetSystemDirectoryA", 0}, {"GetSystemDirectoryW", 0}, {"GetSystemInfo", 0},
    {"GetSystemTime", 0}, {"GetSystemTimeAsFileTime", 0}, {"GetSystemWindowsDirectoryW", 0},
    {"GetSystemWow64DirectoryW", 0}, {"GetTempFileNameW", 0}, {"GetTempPathA", 0}, {"GetTempPathW", 0},
    {"GetThreadId", 0}, {"GetThreadLocale", 0}, {"GetThreadPriority", 0}, {"GetTickCount", 0}, {"GetTickCount64", 0},
    {"GetUserDefaultLCID", 0}, {"GetUserDefaultLangID", 0}, {"GetUserDefaultUILanguage", 0}, {"GetUserGeoID", 0},
    {"GetVersion", 0}, {"GetVersionExA", 0}, {"GetVersionExW", 0}, {"GetWindowsDirectoryW", 0}, {"GlobalAlloc", 0},
    {"GlobalFlags", 0}, {"GlobalFree", 0}, {"GlobalHandle", 0}, {"GlobalLock", 0}, {"GlobalMemoryStatus", 0},
    {"GlobalMemoryStatusEx", 0}, {"GlobalReAlloc", 0}, {"GlobalSize", 0}, {"GlobalUnlock", 0}, {"HeapAlloc", 0},
    {"HeapCreate", 0}, {"HeapDestroy", 0}, {"HeapFree", 0}, {"HeapReAlloc", 0}, {"HeapSize", 0}, {"HeapValidate", 0},
    {"InitializeCriticalSection", 0}, {"InitializeCriticalSectionAndSpinCount", 0}, {"IsDBCSLeadByte", 0},
    {"IsDBCSLeadByteEx", 0}, {"IsValidCodePage", 0}, {"IsValidLocale", 0}, {"IsWow64Process", 0},
    {"LeaveCriticalSection", 0}, {"LoadLibraryA", 0}, {"LoadLibraryExW", 0}, {"LoadLibraryW", 0}, {"LoadResource", 0},
    {"LocalAlloc", 0}, {"LocalFileTimeToFileTime", 0}, {"LocalFlags", 0}, {"LocalFree", 0}, {"LocalHandle", 0},
    {"LocalLock", 0}, {"LocalReAlloc", 0}, {"LocalSize", 0}, {"LocalUnlock", 0}, {"LockResource", 0},
    {"MapViewOfFile", 0}, {"MapViewOfFileEx", 0}, {"MoveFileExW", 0}, {"MoveFileW", 0}, {"MultiByteToWideChar", 0},
    {"OpenEventW", 0}, {"OpenFileMappingW", 0}, {"OpenMutexW", 0}, {"OpenProcess", 0}, {"OpenSemaphoreW", 0},
    {"PulseEvent", 0}, {"QueryPerformanceCounter", 0}, {"QueryPerformanceFrequency", 0}, {"ReadFile", 0},
    {"ReleaseMutex", 0}, {"ReleaseSemaphore", 0}, {"RemoveDirectoryW", 0}, {"ResetEvent", 0}, {"ResumeThread", 0},
    {"SetCurrentDirectoryW", 0}, {"SetDllDirectoryW", 0}, {"SetEndOfFile", 0}, {"SetEnvironmentVariableA", 0},
    {"SetEnvironmentVariableW", 0}, {"SetEvent", 0}, {"SetFileAttributesW", 0}, {"SetFilePointer", 0},
    {"SetFilePointerEx", 0}, {"SetFileTime", 0}, {"SetHandleInformation", 0}, {"SetLastError", 0},
    {"SetThreadLocale", 0}, {"SetThreadPriority", 0}, {"SizeofResource", 0}, {"Sleep", 0}, {"SleepEx", 0},
    {"SuspendThread", 0}, {"TerminateProcess", 0}, {"TlsAlloc", 0}, {"TlsFree", 0}, {"TlsGetValue", 0},
    {"TlsSetValue", 0}, {"TryEnterCriticalSection", 0}, {"UnmapViewOfFile", 0}, {"WaitForInputIdle", 0},
    {"WaitForMultipleObjects", 0}, {"WaitForSingleObject", 0}, {"WideCharToMultiByte", 0}, {"WriteFile", 0},
    {"WritePrivateProfileSectionW", 0}, {"WritePrivateProfileStringA", 0}, {"WritePrivateProfileStringW", 0},
    {"WriteProfileStringW", 0}, {"lstrcatA", 0}, {"lstrcatW", 0}, {"lstrcmpA", 0}, {"lstrcmpW", 0}, {"lstrcmpiA", 0},
    {"lstrcmpiW", 0}, {"lstrcpyA", 0}, {"lstrcpyW", 0}, {"lstrcpynA", 0}, {"lstrcpynW", 0}, {"lstrlenA", 0},
    {"lstrlenW", 0},
};
// Only real functions can have a row. CreateWindowW, CreateDialogW and DialogBoxW are header
// macros over CreateWindowExW, CreateDialogParamW and DialogBoxParamW, so the longer names are the
// ones listed. The LongPtr and Long forms of the window accessors are separate rows because a
// pointer does not fit the 32-bit value of GetWindowLongW. Narrow forms appear mainly for text
// helpers such as CharNextA and wsprintfA; window creation and messages are listed in their wide
// form.
constexpr SystemFunction k_user32[] = {
    {"AdjustWindowRectEx", 0}, {"AppendMenuW", 0}, {"BeginPaint", 0}, {"BringWindowToTop", 0}, {"CallNextHookEx", 0},
    {"CallWindowProcW", 0}, {"CharLowerA", 0}, {"CharLowerBuffW", 0}, {"CharLowerW", 0}, {"CharNextA", 0},
    {"CharNextExA", 0}, {"CharNextW", 0}, {"CharPrevA", 0}, {"CharPrevExA", 0}, {"CharPrevW", 0}, {"CharUpperA", 0},
    {"CharUpperBuffW", 0}, {"CharUpperW", 0}, {"CheckDlgButton", 0}, {"CheckMenuItem", 0}, {"CheckMenuRadioItem", 0},
    {"CheckRadioButton", 0}, {"ClientToScreen", 0}, {"CreateDialogIndirectParamW", 0}, {"CreateDialogParamW", 0},
    {"CreateMenu", 0}, {"CreatePopupMenu", 0}, {"CreateWindowExW", 0}, {"DefDlgProcW", 0}, {"DefWindowProcW", 0},
    {"DeleteMenu", 0}, {"DestroyMenu", 0}, {"DestroyWindow", 0}, {"DialogBoxIndirectParamW", 0},
    {"DialogBoxParamW", 0}, {"DispatchMessageW", 0}, {"DrawMenuBar", 0}, {"EnableMenuItem", 0}, {"EnableWindow", 0},
    {"EndDialog", 0}, {"EndPaint", 0}, {"EnumChildWindows", 0}, {"EnumThreadWindows", 0}, {"EnumWindows", 0},
    {"FindWindowExW", 0}, {"FindWindowW", 0}, {"FlashWindow", 0}, {"FlashWindowEx", 0}, {"GetActiveWindow", 0},
    {"GetAncestor", 0}, {"GetAsyncKeyState", 0}, {"GetClassInfoExW", 0}, {"GetClassLongPtrW", 0},
    {"GetClassNameW", 0}, {"GetClientRect", 0}, {"GetCursorPos", 0}, {"GetDC", 0}, {"GetDesktopWindow", 0},
    {"GetDialogBaseUnits", 0}, {"GetDlgCtrlID", 0}, {"GetDlgItem", 0}, {"GetDlgItemInt", 0}, {"GetDlgItemTextW", 0},
    {"GetFocus", 0}, {"GetForegroundWindow", 0}, {"GetKeyState", 0}, {"GetMenu", 0}, {"GetMenuItemCount", 0},
    {"GetMenuItemID", 0}, {"GetMenuItemInfoW", 0}, {"GetMenuState", 0}, {"GetMenuStringW", 0}, {"GetMessageTime", 0},
    {"GetMessageW", 0}, {"GetNextDlgGroupItem", 0}, {"GetNextDlgTabItem", 0}, {"GetParent", 0}, {"GetPropW", 0},
    {"GetQueueStatus", 0}, {"GetScrollInfo", 0}, {"GetScrollPos", 0}, {"GetSubMenu", 0}, {"GetSystemMenu", 0},
    {"GetSystemMetrics", 0}, {"GetTopWindow", 0}, {"GetWindow", 0}, {"GetWindowLongPtrW", 0}, {"GetWindowLongW", 0},
    {"GetWindowRect", 0}, {"GetWindowTextLengthW", 0}, {"GetWindowTextW", 0}, {"GetWindowThreadProcessId", 0},
    {"GetWindowWord", 0}, {"InSendMessage", 0}, {"InsertMenuItemW", 0}, {"InsertMenuW", 0}, {"InvalidateRect", 0},
    {"IsCharAlphaNumericW", 0}, {"IsCharAlphaW", 0}, {"IsCharLowerW", 0}, {"IsCharUpperW", 0}, {"IsChild", 0},
    {"IsDialogMessageW", 0}, {"IsDlgButtonChecked", 0}, {"IsIconic", 0}, {"IsMenu", 0}, {"IsWindow", 0},
    {"IsWindowEnabled", 0}, {"IsWindowVisible", 0}, {"IsZoomed", 0}, {"KillTimer", 0}, {"LoadBitmapW", 0},
    {"LoadCursorW", 0}, {"LoadIconW", 0}, {"LoadImageW", 0}, {"LoadMenuW", 0}, {"LoadStringA", 0}, {"LoadStringW", 0},
    {"MapDialogRect", 0}, {"MapWindowPoints", 0}, {"MessageBeep", 0}, {"MessageBoxA", 0}, {"MessageBoxExW", 0},
    {"MessageBoxW", 0}, {"ModifyMenuW", 0}, {"MoveWindow", 0}, {"MsgWaitForMultipleObjects", 0},
    {"MsgWaitForMultipleObjectsEx", 0}, {"PeekMessageW", 0}, {"PostMessageW", 0}, {"PostQuitMessage", 0},
    {"PostThreadMessageW", 0}, {"RegisterClassExW", 0}, {"RegisterClassW", 0}, {"RegisterWindowMessageW", 0},
    {"ReleaseCapture", 0}, {"ReleaseDC", 0}, {"RemoveMenu", 0}, {"RemovePropW", 0}, {"ReplyMessage", 0},
    {"ScreenToClient", 0}, {"SendDlgItemMessageW", 0}, {"SendMessageTimeoutW", 0}, {"SendMessageW", 0},
    {"SendNotifyMessageW", 0}, {"SetActiveWindow", 0}, {"SetCapture", 0}, {"SetClassLongPtrW", 0}, {"SetCursor", 0},
    {"SetDlgItemInt", 0}, {"SetDlgItemTextW", 0}, {"SetFocus", 0}, {"SetForegroundWindow", 0}, {"SetMenu", 0},
    {"SetMenuDefaultItem", 0}, {"SetMenuItemInfoW", 0}, {"SetParent", 0}, {"SetPropW", 0}, {"SetScrollInfo", 0},
    {"SetScrollPos", 0}, {"SetScrollRange", 0}, {"SetTimer", 0}, {"SetWindowLongPtrW", 0}, {"SetWindowLongW", 0},
    {"SetWindowPos", 0}, {"SetWindowTextW", 0}, {"SetWindowsHookExW", 0}, {"ShowWindow", 0}, {"TrackPopupMenu", 0},
    {"TrackPopupMenuEx", 0}, {"TranslateMessage", 0}, {"UnhookWindowsHookEx", 0}, {"UnregisterClassW", 0},
    {"UpdateWindow", 0}, {"WaitMessage", 0}, {"wsprintfA", 0}, {"wsprintfW", 0}, {"wvsprintfA", 0}, {"wvsprintfW", 0},
};
// Besides drawing on a device context, this array holds rectangle arithmetic (IntersectRect,
// PtInRect), icon functions, system colours, DrawTextW and MulDiv. Those names have no row in
// k_user32 or k_kernel32, so look here before adding one there, or the same function ends up in
// two lists. In byte order DPtoLP comes before DeleteDC and LPtoDP before LineTo.
constexpr SystemFunction k_gdi32[] = {
    {"AbortDoc", 0}, {"AbortPath", 0}, {"AlphaBlend", 0}, {"Arc", 0}, {"BeginPath", 0}, {"BitBlt", 0}, {"Chord", 0},
    {"CloseFigure", 0}, {"CombineRgn", 0}, {"CopyImage", 0}, {"CopyRect", 0}, {"CreateBitmap", 0},
    {"CreateBrushIndirect", 0}, {"CreateCompatibleBitmap", 0}, {"CreateCompatibleDC", 0}, {"CreateDCW", 0},
    {"CreateDIBPatternBrushPt", 0}, {"CreateDIBSection", 0}, {"CreateDIBitmap", 0}, {"CreateEllipticRgn", 0},
    {"CreateEllipticRgnIndirect", 0}, {"CreateFontIndirectW", 0}, {"CreateFontW", 0}, {"CreateHatchBrush", 0},
    {"CreateICW", 0}, {"CreateIconFromResourceEx", 0}, {"CreateIconIndirect", 0}, {"CreatePalette", 0},
    {"CreatePatternBrush", 0}, {"CreatePen", 0}, {"CreatePenIndirect", 0}, {"CreatePolyPolygonRgn", 0},
    {"CreatePolygonRgn", 0}, {"CreateRectRgn", 0}, {"CreateRectRgnIndirect", 0}, {"CreateRoundRectRgn", 0},
    {"CreateSolidBrush", 0}, {"DPtoLP", 0}, {"DeleteDC", 0}, {"DeleteObject", 0}, {"DestroyIcon", 0}, {"DrawEdge", 0},
    {"DrawFocusRect", 0}, {"DrawIcon", 0}, {"DrawIconEx", 0}, {"DrawTextExW", 0}, {"DrawTextW", 0}, {"Ellipse", 0},
    {"EndDoc", 0}, {"EndPage", 0}, {"EndPath", 0}, {"EnumFontFamiliesExW", 0}, {"EqualRect", 0}, {"EqualRgn", 0},
    {"ExcludeClipRect", 0}, {"ExtCreatePen", 0}, {"ExtSelectClipRgn", 0}, {"ExtTextOutW", 0}, {"FillPath", 0},
    {"FillRect", 0}, {"FillRgn", 0}, {"FrameRect", 0}, {"FrameRgn", 0}, {"GdiFlush", 0}, {"GetBitmapBits", 0},
    {"GetBkColor", 0}, {"GetBkMode", 0}, {"GetBrushOrgEx", 0}, {"GetCharWidth32W", 0}, {"GetClipBox", 0},
    {"GetClipRgn", 0}, {"GetCurrentObject", 0}, {"GetCurrentPositionEx", 0}, {"GetDIBColorTable", 0},
    {"GetDIBits", 0}, {"GetDeviceCaps", 0}, {"GetIconInfo", 0}, {"GetMapMode", 0}, {"GetNearestColor", 0},
    {"GetNearestPaletteIndex", 0}, {"GetObjectType", 0}, {"GetObjectW", 0}, {"GetPaletteEntries", 0}, {"GetPixel", 0},
    {"GetPolyFillMode", 0}, {"GetROP2", 0}, {"GetRegionData", 0}, {"GetRgnBox", 0}, {"GetStockObject", 0},
    {"GetStretchBltMode", 0}, {"GetSysColor", 0}, {"GetSysColorBrush", 0}, {"GetTextAlign", 0},
    {"GetTextCharacterExtra", 0}, {"GetTextColor", 0}, {"GetTextExtentExPointW", 0}, {"GetTextExtentPoint32W", 0},
    {"GetTextFaceW", 0}, {"GetTextMetricsW", 0}, {"GetViewportExtEx", 0}, {"GetViewportOrgEx", 0},
    {"GetWindowExtEx", 0}, {"GetWindowOrgEx", 0}, {"InflateRect", 0}, {"IntersectClipRect", 0}, {"IntersectRect", 0},
    {"InvertRect", 0}, {"InvertRgn", 0}, {"IsRectEmpty", 0}, {"LPtoDP", 0}, {"LineTo", 0},
    {"LookupIconIdFromDirectoryEx", 0}, {"MaskBlt", 0}, {"MoveToEx", 0}, {"MulDiv", 0}, {"OffsetClipRgn", 0},
    {"OffsetRect", 0}, {"OffsetRgn", 0}, {"OffsetViewportOrgEx", 0}, {"OffsetWindowOrgEx", 0}, {"PaintRgn", 0},
    {"PatBlt", 0}, {"Pie", 0}, {"PolyBezier", 0}, {"PolyBezierTo", 0}, {"PolyPolygon", 0}, {"Polygon", 0},
    {"Polyline", 0}, {"PolylineTo", 0}, {"PtInRect", 0}, {"PtInRegion", 0}, {"PtVisible", 0}, {"RealizePalette", 0},
    {"RectInRegion", 0}, {"RectVisible", 0}, {"Rectangle", 0}, {"ResetDCW", 0}, {"RestoreDC", 0}, {"RoundRect", 0},
    {"SaveDC", 0}, {"SelectClipPath", 0}, {"SelectClipRgn", 0}, {"SelectObject", 0}, {"SelectPalette", 0},
    {"SetAbortProc", 0}, {"SetBitmapBits", 0}, {"SetBkColor", 0}, {"SetBkMode", 0}, {"SetBrushOrgEx", 0},
    {"SetDCBrushColor", 0}, {"SetDCPenColor", 0}, {"SetDIBColorTable", 0}, {"SetDIBits", 0}, {"SetDIBitsToDevice", 0},
    {"SetGraphicsMode", 0}, {"SetMapMode", 0}, {"SetPaletteEntries", 0}, {"SetPixel", 0}, {"SetPixelV", 0},
    {"SetPolyFillMode", 0}, {"SetROP2", 0}, {"SetRect", 0}, {"SetRectEmpty", 0}, {"SetRectRgn", 0},
    {"SetStretchBltMode", 0}, {"SetTextAlign", 0}, {"SetTextCharacterExtra", 0}, {"SetTextColor", 0},
    {"SetViewportExtEx", 0}, {"SetViewportOrgEx", 0}, {"SetWindowExtEx", 0}, {"SetWindowOrgEx", 0}, {"StartDocW", 0},
    {"StartPage", 0}, {"StretchBlt", 0}, {"StretchDIBits", 0}, {"StrokeAndFillPath", 0}, {"StrokePath", 0},
    {"TextOutW", 0}, {"TransparentBlt", 0}, {"UnionRect", 0},
};
// Covers security identifiers and descriptors, the process token, the registry and the event log.
// The registry rows are wide only, while the event log and account lookups have both forms. Byte
// order splits names that look related: RegSetValueExW comes before RegisterEventSourceA, because
// a capital S sorts ahead of a small i.
constexpr SystemFunction k_advapi32[] = {
    {"AddAccessAllowedAce", 0}, {"AddAccessAllowedAceEx", 0}, {"AllocateAndInitializeSid", 0},
    {"ConvertSidToStringSidA", 0}, {"ConvertSidToStringSidW", 0}, {"ConvertStringSidToSidW", 0}, {"CopySid", 0},
    {"DeregisterEventSource", 0}, {"EqualSid", 0}, {"FreeSid", 0}, {"GetLengthSid", 0}, {"GetTokenInformation", 0},
    {"GetUserNameA", 0}, {"GetUserNameW", 0}, {"InitializeAcl", 0}, {"InitializeSecurityDescriptor", 0},
    {"IsValidSecurityDescriptor", 0}, {"IsValidSid", 0}, {"LookupAccountNameA", 0}, {"LookupAccountNameW", 0},
    {"OpenProcessToken", 0}, {"RegCloseKey", 0}, {"RegCreateKeyExW", 0}, {"RegCreateKeyW", 0}, {"RegDeleteKeyExW", 0},
    {"RegDeleteKeyW", 0}, {"RegDeleteTreeW", 0}, {"RegDeleteValueW", 0}, {"RegEnumKeyExW", 0}, {"RegEnumValueW", 0},
    {"RegFlushKey", 0}, {"RegGetKeySecurity", 0}, {"RegGetValueW", 0}, {"RegOpenKeyExW", 0}, {"RegOpenKeyW", 0},
    {"RegQueryInfoKeyW", 0}, {"RegQueryValueExW", 0}, {"RegSetKeySecurity", 0}, {"RegSetValueExW", 0},
    {"RegisterEventSourceA", 0}, {"RegisterEventSourceW", 0}, {"ReportEventA", 0}, {"ReportEventW", 0},
    {"SetSecurityDescriptorDacl", 0}, {"WTSGetActiveConsoleSessionId", 0},
};
// The folder functions work as a group: SHBrowseForFolderW and SHGetSpecialFolderLocation hand out
// an item list, SHGetPathFromIDListW turns it into a path, and ILFree releases it. A program that
// binds them at run time needs all of these rows, so dropping one breaks the chain.
constexpr SystemFunction k_shell32[] = {
    {"CommandLineToArgvW", 0}, {"ILFree", 0}, {"SHBrowseForFolderW", 0}, {"SHGetFolderPathW", 0},
    {"SHGetPathFromIDListW", 0}, {"SHGetSpecialFolderLocation", 0}, {"SHGetSpecialFolderPathW", 0},
    {"Shell_NotifyIconW", 0},
};
// These are mostly path helpers in their wide form. The module tests plant a real module file
// called shlwapi.dll in the System32 folder and then load that name: the handle must still answer
// for these rows, must not know the planted file's ModAdd, and the planted code must not run.
constexpr SystemFunction k_shlwapi[] = {
    {"PathAddBackslashW", 0}, {"PathAppendW", 0}, {"PathCombineW", 0}, {"PathFileExistsW", 0},
    {"PathFindExtensionW", 0}, {"PathFindFileNameW", 0}, {"PathGetCharTypeW", 0}, {"PathIsRelativeW", 0},
    {"PathRemoveBackslashW", 0}, {"PathRemoveFileSpecW", 0}, {"PathToRegion", 0},
};
// This module's extension is ".drv", so the name test differs from its neighbours: "WINSPOOL.DRV"
// and plain "winspool" both find it, while "winspool.dll" leaves ".dll" after the stem and matches
// nothing. Opening a printer, starting a document and reading driver data are listed in narrow and
// wide forms; WritePrinter and the page calls take no text and so have a single name.
constexpr SystemFunction k_winspool[] = {
    {"AbortPrinter", 0}, {"AddPrinterDriverW", 0}, {"AddPrinterW", 0}, {"ClosePrinter", 0}, {"DeletePrinter", 0},
    {"DeletePrinterDataExW", 0}, {"DeletePrinterDataW", 0}, {"EndDocPrinter", 0}, {"EndPagePrinter", 0},
    {"EnumJobsW", 0}, {"EnumPortsW", 0}, {"EnumPrinterDataExW", 0}, {"EnumPrinterDataW", 0},
    {"EnumPrinterDriversA", 0}, {"EnumPrinterDriversW", 0}, {"EnumPrintersW", 0}, {"GetDefaultPrinterW", 0},
    {"GetJobW", 0}, {"GetPrinterDataExW", 0}, {"GetPrinterDataW", 0}, {"GetPrinterDriverA", 0},
    {"GetPrinterDriverDirectoryW", 0}, {"GetPrinterDriverW", 0}, {"GetPrinterW", 0}, {"OpenPrinterA", 0},
    {"OpenPrinterW", 0}, {"SetDefaultPrinterW", 0}, {"SetJobW", 0}, {"SetPrinterDataExW", 0}, {"SetPrinterDataW", 0},
    {"SetPrinterW", 0}, {"StartDocPrinterA", 0}, {"StartDocPrinterW", 0}, {"StartPagePrinter", 0},
    {"WritePrinter", 0},
};
// One function still needs an array of its own, because the module row takes a pointer and a
// count: here the division of sizes gives 1. An empty array is not valid C++, so a module without
// functions could not be written this way.
constexpr SystemFunction k_compstui[] = {
    {"CommonPropertySheetUIW", 0},
};
// Both file dialogs return false for a cancelled dialog as well as for a failure, and
// CommDlgExtendedError tells the two apart with 0 for a cancel. That is why it belongs next to
// them for a program that binds these at run time.
constexpr SystemFunction k_comdlg32[] = {
    {"CommDlgExtendedError", 0}, {"GetOpenFileNameW", 0}, {"GetSaveFileNameW", 0},
};
// The image list names carry no A or W because those calls take no text; the property sheet
// structures do hold text, hence CreatePropertySheetPageW and PropertySheetW. InitCommonControls
// and InitCommonControlsEx are separate exports with different parameters, so neither row can
// stand in for the other.
constexpr SystemFunction k_comctl32[] = {
    {"CreatePropertySheetPageW", 0}, {"DestroyPropertySheetPage", 0}, {"ImageList_Add", 0},
    {"ImageList_AddMasked", 0}, {"ImageList_Create", 0}, {"ImageList_Destroy", 0}, {"ImageList_GetIconSize", 0},
    {"ImageList_GetImageCount", 0}, {"ImageList_Remove", 0}, {"ImageList_ReplaceIcon", 0},
    {"ImageList_SetBkColor", 0}, {"InitCommonControls", 0}, {"InitCommonControlsEx", 0}, {"PropertySheetW", 0},
};
// The rows are constant and stay in the table whatever the machine setting says. Absence is
// decided elsewhere: systemModuleInstalled compares the stem with "uxtheme" and answers false when
// the setting is "missing". A lookup of "UxTheme.dll" therefore still yields index 10 on such a
// machine, and code that skips the installed check would treat the library as present.
constexpr SystemFunction k_uxtheme[] = {
    {"CloseThemeData", 0}, {"DrawThemeBackground", 0}, {"DrawThemeParentBackground", 0}, {"DrawThemeText", 0},
    {"EnableThemeDialogTexture", 0}, {"GetThemeSysColor", 0}, {"IsAppThemed", 0}, {"IsThemeActive", 0},
    {"IsThemeBackgroundPartiallyTransparent", 0}, {"OpenThemeData", 0},
};
// A single row, reached by callers that ask for the bare "wtsapi32" as well as for the name with
// ".dll", since an empty rest after the stem counts as a match.
constexpr SystemFunction k_wtsapi32[] = {
    {"WTSQueryUserToken", 0},
};
// COM text is wide only, so names such as CLSIDFromString and StringFromGUID2 have no A and W
// pair. The CoTaskMem functions belong together, as memory from one must be resized and freed by
// the others. The stem does not clash with oleaut32: the first five characters of "oleaut32.dll"
// are "oleau", which differ from "ole32".
constexpr SystemFunction k_ole32[] = {
    {"CLSIDFromString", 0}, {"CoCreateInstance", 0}, {"CoFreeUnusedLibraries", 0}, {"CoFreeUnusedLibrariesEx", 0},
    {"CoGetClassObject", 0}, {"CoInitialize", 0}, {"CoInitializeEx", 0}, {"CoTaskMemAlloc", 0}, {"CoTaskMemFree", 0},
    {"CoTaskMemRealloc", 0}, {"CoUninitialize", 0}, {"CreateStreamOnHGlobal", 0}, {"GetHGlobalFromStream", 0},
    {"IIDFromString", 0}, {"StringFromCLSID", 0}, {"StringFromGUID2", 0}, {"StringFromIID", 0},
};
// The Sys string functions handle BSTRs, which store their length in front of the text. They must
// be released with SysFreeString and not with CoTaskMemFree from k_ole32, so the allocating and
// freeing rows have to stay available together.
constexpr SystemFunction k_oleaut32[] = {
    {"SysAllocString", 0}, {"SysAllocStringByteLen", 0}, {"SysAllocStringLen", 0}, {"SysFreeString", 0},
    {"SysReAllocString", 0}, {"SysReAllocStringLen", 0}, {"SysStringByteLen", 0}, {"SysStringLen", 0},
    {"SystemTimeToFileTime", 0}, {"VariantClear", 0}, {"VariantCopy", 0}, {"VariantInit", 0},
};
// The three are used in sequence: the first gives the size of the block to allocate, the second
// fills it, and VerQueryValueW returns pointers into it. The stem is an ordinary word, yet only
// "version" and "version.dll" mean this module; "version.txt" leaves ".txt" after the stem and is
// not matched.
constexpr SystemFunction k_version[] = {
    {"GetFileVersionInfoSizeW", 0}, {"GetFileVersionInfoW", 0}, {"VerQueryValueW", 0},
};
// Handles pair up across these rows: a profile from OpenColorProfileW is ended by
// CloseColorProfile, and a transform from CreateMultiProfileTransform by DeleteColorTransform. The
// W forms are the ones that take or return file names or enumerate profiles.
constexpr SystemFunction k_mscms[] = {
    {"CloseColorProfile", 0}, {"CreateMultiProfileTransform", 0}, {"DeleteColorTransform", 0},
    {"EnumColorProfilesW", 0}, {"GetColorDirectoryW", 0}, {"GetColorProfileElement", 0},
    {"GetColorProfileElementTag", 0}, {"GetColorProfileHeader", 0}, {"GetCountColorProfileElements", 0},
    {"GetStandardColorSpaceProfileW", 0}, {"IsColorProfileTagPresent", 0}, {"IsColorProfileValid", 0},
    {"OpenColorProfileW", 0}, {"TranslateBitmapBits", 0}, {"TranslateColors", 0},
};
// The one row in this table with an ordinal. Callers may ask for it as MAKEINTRESOURCEA(15) or by
// name, and the module tests require both to give the same address, so a changed number breaks
// programs that bind by ordinal alone. The extension is ".ocx": "hhctrl.ocx" and "hhctrl" match,
// "hhctrl.dll" does not.
constexpr SystemFunction k_hhctrl[] = {
    {"HtmlHelpW", 15},
};

// A row's position is the number systemModuleIndex returns: kernel32 is 0, winspool 6, uxtheme 10.
// Inserting or sorting rows would renumber the ones behind, so new modules go at the end. Each row
// names its array three times, and a copied row with one name left unchanged would pair a pointer
// with another array's length, hiding functions or running past the end. The sizes must be taken
// here, where the arrays still have their full type; through the functions pointer the length is
// lost. The first match wins, so two rows should not share a stem: a bare name would always reach
// the earlier one.
constexpr SystemModule kModules[] = {
    {"kernel32", ".dll", k_kernel32, sizeof k_kernel32 / sizeof k_kernel32[0]},
    {"user32", ".dll", k_user32, sizeof k_user32 / sizeof k_user32[0]},
    {"gdi32", ".dll", k_gdi32, sizeof k_gdi32 / sizeof k_gdi32[0]},
    {"advapi32", ".dll", k_advapi32, sizeof k_advapi32 / sizeof k_advapi32[0]},
    {"shell32", ".dll", k_shell32, sizeof k_shell32 / sizeof k_shell32[0]},
    {"shlwapi", ".dll", k_shlwapi, sizeof k_shlwapi / sizeof k_shlwapi[0]},
    {"winspool", ".drv", k_winspool, sizeof k_winspool / sizeof k_winspool[0]},
    {"compstui", ".dll", k_compstui, sizeof k_compstui / sizeof k_compstui[0]},
    {"comdlg32", ".dll", k_comdlg32, sizeof k_comdlg32 / sizeof k_comdlg32[0]},
    {"comctl32", ".dll", k_comctl32, sizeof k_comctl32 / sizeof k_comctl32[0]},
    {"uxtheme", ".dll", k_uxtheme, sizeof k_uxtheme / sizeof k_uxtheme[0]},
    {"wtsapi32", ".dll", k_wtsapi32, sizeof k_wtsapi32 / sizeof k_wtsapi32[0]},
    {"ole32", ".dll", k_ole32, sizeof k_ole32 / sizeof k_ole32[0]},
    {"oleaut32", ".dll", k_oleaut32, sizeof k_oleaut32 / sizeof k_oleaut32[0]},
    {"version", ".dll", k_version, sizeof k_version / sizeof k_version[0]},
    {"mscms", ".dll", k_mscms, sizeof k_mscms / sizeof k_mscms[0]},
    {"hhctrl", ".ocx", k_hhctrl, sizeof k_hhctrl / sizeof k_hhctrl[0]},
};

} // namespace

// The only way out of this file for the tables, which are otherwise private to it. The pointer
// refers to constant data that lives as long as the program, so callers neither free nor copy it.
// As the arrays are constexpr they are ready before any constructor of a global object runs, and
// reading them from several threads needs no lock.
const SystemModule* systemModules(size_t& count) {
    // Taken from the array itself, so adding a row to kModules needs no second edit. Valid indexes
    // run from 0 to count - 1, and the previous value of count is overwritten.
    count = sizeof kModules / sizeof kModules[0];
    return kModules;
}

} // namespace vkr::modules
