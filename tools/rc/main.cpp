// vkrc: compiles a resource script into a resource bundle.
//   vkrc [-I folder]... [-D NAME[=VALUE]]... -o bundle.bin [--depfile file.d] script.rc
#include "rc.h"
#include "vkr/replace_file.h"

#include <fstream>
#include <iostream>

namespace fs = std::filesystem;

namespace {

std::string escapeDep(const std::string& p) {
    std::string out;
    for (char c : p) {
        if (c == ' ' || c == '#')
            out += '\\';
        if (c == '$')
            out += '$';
        out += c;
    }
    return out;
}

int usage() {
    std::cerr
        << "usage: vkrc [-I folder]... [-D NAME[=VALUE]]... -o bundle.bin [--depfile file.d] script.rc\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    vkr::rc::Options options;
    fs::path output, depfile, script;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the value glued to a single-dash option or, failing that, the next argument,
        // moving i past it so that the loop does not read it again. "-Ires" gives "res", and so
        // does "-I res" from two arguments. "--depfile" has two dashes and so reads the next
        // argument. Returns false when nothing follows.
        auto value = [&](std::string& v) {
            if (a.size() > 2 && a[0] == '-' && a[1] != '-') {
                v = a.substr(2);
                return true;
            }
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a.rfind("-I", 0) == 0) {
            if (!value(v))
                return usage();
            options.includeDirs.push_back(v);
        } else if (a.rfind("-D", 0) == 0) {
            if (!value(v))
                return usage();
            size_t eq = v.find('=');
            // The first = splits name from value, so A=b=c defines A as b=c. A bare name gets 1,
            // and a repeated name keeps its last value.
            options.defines[v.substr(0, eq)] = eq == std::string::npos ? "1" : v.substr(eq + 1);
        } else if (a == "-o") {
            if (!value(v))
                return usage();
            output = v;
        } else if (a == "--depfile") {
            if (!value(v))
                return usage();
            depfile = v;
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else if (script.empty()) {
            script = a;
        } else {
            return usage();
        }
    }
    if (script.empty() || output.empty())
        return usage();
    try {
        std::set<fs::path> deps;
        auto resources = vkr::rc::compileFile(script, options, &deps);
        auto bundle = vkr::rc::writeBundle(resources);
        // The bundle goes out first, so a dependency file is written only once the bundle it
        // describes is in place.
        if (vkr::replaceFile(output, std::string_view(reinterpret_cast<const char*>(bundle.data()),
                                                      bundle.size())) != vkr::ReplaceResult::ok) {
            std::cerr << output.string() << ": error: cannot write the bundle\n";
            return 1;
        }
        if (!depfile.empty()) {
            std::string d = escapeDep(output.string()) + ":";
            // The set holds each path once. Paths are made absolute so that they hold whatever
            // folder the build starts in.
            for (const auto& p : deps)
                d += " \\\n  " + escapeDep(fs::absolute(p).string());
            d += "\n";
            if (vkr::replaceFile(depfile, d) != vkr::ReplaceResult::ok) {
                std::cerr << depfile.string() << ": error: cannot write the dependency file\n";
                return 1;
            }
        }
    } catch (const vkr::rc::Error& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
