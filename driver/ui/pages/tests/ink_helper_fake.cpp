// Plays the status helper for the ink level tests. It takes the "/FU" parameter file as the real program
// does (reading and removing it) and answers through the printer's registry key named by its "/RP"
// switch, as the machine setting "ink_helper" scripts: "die" ends without an answer, "fail" reports a
// failed query (BD_FLAG 1), anything else names a file whose bytes become the reply (BD_STATUS, BD_TIME
// now, BD_FLAG 2).
#include <windows.h>
#include <vkr/machine.h>
#include <vkr/unicode.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::u16string readParameters(const std::u16string& file) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    std::u16string text(4096, u'\0');
    DWORD read = 0;
    ReadFile(h, text.data(), DWORD(text.size() * 2), &read, nullptr);
    CloseHandle(h);
    text.resize(read / 2);
    DeleteFileW(file.c_str());
    return text;
}

// The text of `name "value"` in the parameters.
std::u16string quoted(const std::u16string& text, const std::u16string& name) {
    const size_t at = text.find(name + u" \"");
    if (at == std::u16string::npos)
        return {};
    const size_t start = at + name.size() + 2, end = text.find(u'"', start);
    return end == std::u16string::npos ? std::u16string() : text.substr(start, end - start);
}

bool setValue(HKEY key, const char16_t* name, const void* data, DWORD size) {
    return RegSetValueExW(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

} // namespace

int main(int argc, char** argv) {
    std::u16string parameters;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "/FU") == 0)
            parameters = readParameters(vkr::toUtf16(argv[i + 1]));
    const std::u16string keyPath = quoted(parameters, u"/RP");
    const std::string script = vkr::machine::setting("ink_helper");
    if (keyPath.empty())
        return 1;
    if (script == "die")
        return 3;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return 2;
    DWORD state = 1;
    if (script != "fail") {
        std::ifstream in(script, std::ios::binary);
        const std::vector<char> reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SYSTEMTIME t;
        GetLocalTime(&t);
        const WORD words[8] = {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
        if (!reply.empty() && setValue(key, u"BD_STATUS", reply.data(), DWORD(reply.size())) &&
            setValue(key, u"BD_TIME", words, sizeof words))
            state = 2;
    }
    setValue(key, u"BD_FLAG", &state, sizeof state);
    RegCloseKey(key);
    return 0;
}
