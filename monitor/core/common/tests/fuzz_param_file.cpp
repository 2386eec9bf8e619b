// Fuzz entry: any bytes as the "/FU" parameter file a monitor program is started with, read back as the
// file's text and parsed with the switches it holds, on a machine of the run's own. A file that names
// another file than itself is passed over, since the parser would open it; one naming itself is
// followed as deep as the parser allows.
#include "command_param.h"

#include "vkr/testing/machine.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr const WCHAR* kName = u"O_S1.tmp";

struct Folder {
    vkr::testing::Machine machine;
    std::u16string file;
    Folder() {
        WCHAR temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        CreateDirectoryW(temp, nullptr);
        file = std::u16string(temp) + kName;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    CCommandParam probe;
    probe.m_argument = text.c_str();
    WCHAR name[kParamValueSize], value[kParamValueSize];
    for (int index = 0; probe.GetArgument(index, name, value) != -1; ++index)
        if (_wcsicmp(name, u"FU") == 0 && _wcsicmp(value, kName) != 0)
            return 0;
    HANDLE f = CreateFileW(folder.file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 0;
    DWORD put = 0;
    WriteFile(f, data, DWORD(size), &put, nullptr);
    CloseHandle(f);
    CCommandParam param;
    param.m_argument = (std::u16string(u"/FU \"") + kName + u"\"").c_str();
    param.Parse();
    return 0;
}
