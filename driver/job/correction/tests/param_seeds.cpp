// Writes the fuzz target's seeds: writer-made files of both layouts and byte orders, lists included.
#include <fstream>
#include <string>

#include "param_samples.h"

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    int n = 0;
    for (const QCParamFileImage& image : ParamSamples()) {
        const std::vector<uint8_t> bytes = QCParamFile_Write(image);
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(n++) + ".dat", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out)
            return 1;
    }
    return 0;
}
