// Makes the settings library binding for the printer its command line names, in a folder where no
// settings library lies beside it, and prints what it found: "bound=N help=PATH". A second argument
// names the model profile for the help file ("-" for none).
// With "--add-targets PREFIX COUNT" it adds COUNT monitoring targets named PREFIX0, PREFIX1, ... instead
// and prints "added=N", N the number added without failure: one of two processes adding at once.
#include "driver_settings_dll.h"
#include "monitoring_target.h"

#include "vkr/unicode.h"

#include <cstdio>
#include <string>

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc == 4 && std::u16string(argv[1]) == u"--add-targets") {
        const int count = _wtoi(argv[3]);
        int added = 0;
        for (int i = 0; i < count; ++i) {
            WCHAR path[kTargetPathSize] = {};
            added += AddMonitoringTarget((std::u16string(argv[2]) + vkr::toUtf16(std::to_string(i))).c_str(), 0,
                                         path) == 0;
        }
        std::printf("added=%d\n", added);
        LocalFree(argv);
        return 0;
    }
    if (!argv || argc < 4)
        return 2;
    const std::u16string profile = argv[3];
    int bound = 0;
    std::u16string help;
    {
        CDriverSettingsDll settings(argv[1], argv[1], argv[2], u"FILE:/dev/null");
        bound = settings.m_bound;
        const CRefString path = settings.GetHelpFilePath(profile == u"-" ? nullptr : profile.c_str());
        help.assign(path.GetString(), size_t(path.GetLength()));
    }
    std::printf("bound=%d help=%s\n", bound, vkr::toUtf8(help).c_str());
    LocalFree(argv);
    return 0;
}
