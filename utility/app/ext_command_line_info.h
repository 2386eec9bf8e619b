// The utility's command line: run mode, printer, file and the quiet switch. Each argument that begins
// with "-" or "/" is a switch without that character; every other argument (the program's own path
// among them, which the driver's Printer Utilities button passes first) is passed over.
#pragma once

#include <afxwin.h>

#include <cstdint>

// The framework's command-line record; the utility's parser never hands anything to its fields.
class CCommandLineInfo {
public:
    virtual ~CCommandLineInfo() = default;
    virtual void ParseParam(LPCWSTR param, BOOL isFlag, BOOL isLast) = 0;

    BOOL m_bShowSplash = TRUE;
    BOOL m_bRunEmbedded = FALSE;
    BOOL m_bRunAutomated = FALSE;
    int m_nShellCommand = 0; // FileNew
    CString m_strFileName;
};

// Splits the line by the Windows rules (`-q"VK-R2200 A"` arrives as `-qVK-R2200 A`) and offers every
// argument after the first to the record: switches without their first character, flagged.
void ParseCommandLine(LPCWSTR commandLine, CCommandLineInfo& info);

enum RunMode : int32_t {
    kRunInteractive = 0,
    kRunForPrinter = 1,    // "mp"
    kRunSilentBackup = 2,  // "mb"
    kRunSaveToFile = 3,    // "mbe"
    kRunSilentRestore = 4, // "mr"
};

class CExtCommandLineInfo : public CCommandLineInfo {
public:
    void ParseParam(LPCWSTR param, BOOL isFlag, BOOL isLast) override;

    int32_t RunMode = kRunInteractive;
    CString PortText, QueueName, FilePath, DevicePath;
    bool NoCheck = false;
    bool Hidden = false;
    // Set by no switch; copied into HostSharedBlock as they are.
    int32_t LaunchKind = 0;
    int32_t Number = 0;
    CString Texts[4];

private:
    bool modeSet_ = false, portSet_ = false, queueSet_ = false, fileSet_ = false, deviceSet_ = false;
};
