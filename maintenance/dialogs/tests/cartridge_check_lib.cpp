// A status library for the cartridge check's tests: PrCheckGenuineCartridgeW with scripted answers.
// VKR_TEST_CARTRIDGE holds the two result values ("1 0"); each call is appended to the file that
// VKR_TEST_CARTRIDGE_LOG names as "buffer-or-null size".
#include <windows.h>

#include <cstdio>
#include <cstdlib>

extern "C" VKR_API int PrCheckGenuineCartridgeW(const WCHAR* printer, DWORD* result, void* detail, DWORD* size) {
    if (!printer)
        return -50;
    if (!size)
        return -51;
    if (const char* log = std::getenv("VKR_TEST_CARTRIDGE_LOG"))
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s %u\n", detail ? "buffer" : "null", unsigned(*size));
            std::fclose(f);
        }
    if (!detail || *size < 44) {
        *size = 44;
        return -62;
    }
    unsigned first = 0, second = 1;
    if (const char* v = std::getenv("VKR_TEST_CARTRIDGE"))
        std::sscanf(v, "%u %u", &first, &second);
    result[0] = first, result[1] = second;
    return 0;
}
