// Writes the model configuration files of the family, one per model and UI language, after checking
// every model and the family as a whole. Usage: cfg_gen <output folder>
#include "model_data.h"

#include <cstdio>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: cfg_gen <output folder>\n";
        return 2;
    }
    std::vector<models::ModelData> family;
    for (auto traits : {models::vkR2200(), models::vkR2210(), models::vkR2220()})
        family.push_back(models::buildModel(traits));

    std::vector<std::string> problems = models::validateFamily(family);
    for (const auto& m : family)
        for (auto& p : models::validate(m))
            problems.push_back(p);
    if (!problems.empty()) {
        for (const auto& p : problems)
            std::cerr << "cfg_gen: " << p << "\n";
        return 1;
    }
    // The Japanese and the English UI read their own file; the tables name strings by offset, so the two
    // carry the same content.
    for (const auto& m : family) {
        std::vector<uint8_t> image = models::layOut(m);
        for (const char* language : {"J", "E"}) {
            std::string path = std::string(argv[1]) + "/" + m.fileStem + language + ".CFG";
            std::string temp = path + ".tmp";
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(image.data()),
                      static_cast<std::streamsize>(image.size()));
            out.close();
            if (!out || std::rename(temp.c_str(), path.c_str()) != 0) {
                std::cerr << "cfg_gen: cannot write " << path << "\n";
                return 1;
            }
        }
    }
    return 0;
}
