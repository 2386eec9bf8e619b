#include "ext_command_line_info.h"

#include <string_view>

void ParseCommandLine(LPCWSTR commandLine, CCommandLineInfo& info) {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(commandLine ? commandLine : u"", &count);
    if (!args)
        return;
    for (int i = 1; i < count; ++i) {
        LPCWSTR a = args[i];
        const bool flag = a[0] == u'-' || a[0] == u'/';
        info.ParseParam(flag ? a + 1 : a, flag, i + 1 == count);
    }
    LocalFree(args);
}

void CExtCommandLineInfo::ParseParam(LPCWSTR param, BOOL isFlag, BOOL) {
    if (!isFlag || !param)
        return;
    const std::u16string_view p(param);
    // The order of the tests decides: a switch that begins with q, p, f or s is that switch.
    struct ModeSwitch {
        std::u16string_view name;
        int32_t mode;
    };
    static constexpr ModeSwitch kModes[] = {{u"mp", kRunForPrinter},
                                            {u"mb", kRunSilentBackup},
                                            {u"mbe", kRunSaveToFile},
                                            {u"mr", kRunSilentRestore}};
    for (const ModeSwitch& m : kModes)
        if (p == m.name) {
            if (!modeSet_) {
                RunMode = m.mode;
                modeSet_ = true;
            }
            return;
        }
    struct TextSwitch {
        char16_t letter;
        CString CExtCommandLineInfo::*field;
        bool CExtCommandLineInfo::*set;
    };
    static constexpr TextSwitch kTexts[] = {
        {u'q', &CExtCommandLineInfo::QueueName, &CExtCommandLineInfo::queueSet_},
        {u'p', &CExtCommandLineInfo::PortText, &CExtCommandLineInfo::portSet_},
        {u'f', &CExtCommandLineInfo::FilePath, &CExtCommandLineInfo::fileSet_},
        {u's', &CExtCommandLineInfo::DevicePath, &CExtCommandLineInfo::deviceSet_}};
    for (const TextSwitch& t : kTexts)
        if (!p.empty() && p[0] == t.letter) {
            if (!(this->*t.set)) {
                this->*t.field = CString(param + 1);
                this->*t.set = true;
            }
            return;
        }
    if (p == u"nc")
        NoCheck = true;
    else if (p == u"hide")
        Hidden = true;
}
