// Fuzz entry: any UTF-16 text through the switch scanner and the parser; texts naming "/FU" files are
// passed over, since the parser would open them.
#include "command_param.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string argument(size / 2, u'\0');
    for (size_t i = 0; i < argument.size(); ++i)
        argument[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    CCommandParam param;
    param.m_argument = argument.c_str();
    WCHAR name[kParamValueSize], value[kParamValueSize];
    for (int index = 0; param.GetArgument(index, name, value) != -1; ++index)
        if (_wcsicmp(name, u"FU") == 0)
            return 0;
    param.Parse();
    return 0;
}
