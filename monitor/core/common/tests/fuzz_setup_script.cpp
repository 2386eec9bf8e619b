// Fuzz entry: a setup script of any bytes through the reader and both parsing passes, then lookups of
// every path and value it declared.
#include "c_setup_script.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CScriptReader reader;
    if (!reader.LoadBytes(data, size))
        return 0;
    CSetupScript script;
    script.LoadFrom(reader, u"C:\\Drivers");
    for (const SetupPathEntry& path : script.paths())
        for (const SetupValueEntry& value : script.values()) {
            script.FindString(path.keyPath, value.name);
            script.FindDword(path.keyPath, value.name);
        }
    CRefString line;
    reader.FindSection(u"Install");
    while (reader.ReadLine(line))
        for (int n = 0; n < 5; ++n)
            StripQuotes(GetField(line, n));
    return 0;
}
