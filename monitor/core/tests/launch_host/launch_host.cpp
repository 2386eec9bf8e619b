// Stands in for the launcher and the tray program in the tests. With "--call NAME ARGS..." it runs that
// function of the status library and exits with its answer; started with the launcher's or the tray's
// switches it records its command line and its parameter file's text in <machine>/log/launch_host.log,
// deletes the file unless "/EF" is given, and exits.
#include "c_func_log.h"
#include "icon_install.h"
#include "ink_order_launch.h"
#include "package_popup.h"
#include "param_file.h"
#include "startup_entry.h"
#include "window_exports.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

int call(const std::string& name, const std::vector<std::u16string>& a) {
    auto arg = [&](size_t i) { return i < a.size() ? a[i].c_str() : u""; };
    auto number = [&](size_t i) { return i < a.size() ? std::atoi(vkr::toUtf8(a[i]).c_str()) : 0; };
    if (name == "StartCallingIcon")
        return StartCallingIcon(arg(0), arg(1), arg(2));
    if (name == "RegStartupEntry")
        return RegStartupEntry(number(0), arg(1), arg(2), arg(3), arg(4));
    if (name == "StartTrayIconExe")
        return StartTrayIconExe(number(0), arg(1), arg(2), arg(3), arg(4));
    if (name == "DocumentPropertiesForPrinter")
        return DocumentPropertiesForPrinter(arg(0));
    if (name == "CallInkOrder2") {
        const InkOrderParams params{arg(4), arg(5), arg(6), arg(7)};
        CallInkOrder2(arg(0), arg(1), arg(2), arg(3), &params);
        return 0;
    }
    if (name == "ExecuteInkOrderWithSameDrivers")
        return ExecuteInkOrderWithSameDrivers(arg(0), arg(1), arg(2));
    if (name == "PrIconInstall")
        return watchcore::PrIconInstall(arg(0), arg(1), arg(2));
    if (name == "PrDocumentProperties")
        return watchcore::PrDocumentProperties(arg(0));
    if (name == "PrStartTrayIcon")
        return watchcore::PrStartTrayIcon(arg(0), number(1));
    if (name == "PrQuillaPopUp") {
        const InkOrderParams params{arg(4), arg(5), arg(6), arg(7)};
        return watchcore::PrQuillaPopUp(arg(0), arg(1), arg(2), arg(3), &params);
    }
    if (name == "PrPackagePopUp")
        return watchcore::PrPackagePopUp(arg(0), arg(1), arg(2), arg(3), arg(4), arg(5));
    if (name == "CallPackagePopUp")
        return CallPackagePopUp(arg(0), arg(1), arg(2), arg(3), arg(4), arg(5));
    if (name == "PrQuilSameDrvs")
        return watchcore::PrQuilSameDrvs(arg(0), arg(1), arg(2));
    std::fprintf(stderr, "launch_host: no function %s\n", name.c_str());
    return 100;
}

// The quoted value after "/FU", a bare name taken from the temporary folder.
std::u16string paramFile(const std::u16string& line) {
    const size_t fu = line.find(u"/FU");
    const size_t open = fu == std::u16string::npos ? fu : line.find(u'"', fu);
    const size_t close = open == std::u16string::npos ? open : line.find(u'"', open + 1);
    if (close == std::u16string::npos)
        return {};
    std::u16string file = line.substr(open + 1, close - open - 1);
    if (file.find(u'\\') == std::u16string::npos) {
        WCHAR folder[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, folder);
        file = folder + file;
    }
    return file;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--call") {
        // The function log, as the library reads its switch when it is loaded.
        ReadFuncLogSwitch();
        std::vector<std::u16string> args;
        for (int i = 3; i < argc; ++i)
            args.push_back(vkr::toUtf16(argv[i]));
        const int result = call(argv[2], args);
        std::printf("%d\n", result);
        return result;
    }
    const std::u16string line = GetCommandLineW();
    const std::u16string file = paramFile(line);
    std::u16string content;
    if (!file.empty()) {
        {
            CParamFile reader;
            const WCHAR* text = nullptr;
            if (reader.Read(file.c_str(), &text) && text)
                content = text;
        }
        if (line.find(u"/EF") == std::u16string::npos)
            DeleteFileW(file.c_str());
    }
    const std::filesystem::path log = vkr::machine::root() / "log" / "launch_host.log";
    std::filesystem::create_directories(log.parent_path());
    std::ofstream(log, std::ios::binary | std::ios::app)
        << vkr::toUtf8(line) << "\n" << vkr::toUtf8(content) << "\n--\n";
    return 0;
}
