// PDF documents written by hand for the print tests: pages of 100 x 60 mm, each drawn by its own
// compressed content stream.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vkctltest {

inline std::string pdfOfPages(const std::vector<std::string>& contents) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> at;
    auto object = [&](const std::string& body) {
        at.push_back(pdf.size());
        pdf += std::to_string(at.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    std::string kids;
    for (size_t i = 0; i < contents.size(); ++i)
        kids += (i ? " " : "") + std::to_string(3 + 2 * i) + " 0 R";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
    for (size_t i = 0; i < contents.size(); ++i) {
        std::vector<Bytef> packed(compressBound(uLong(contents[i].size())));
        uLongf size = uLongf(packed.size());
        if (compress(packed.data(), &size, reinterpret_cast<const Bytef*>(contents[i].data()),
                     uLong(contents[i].size())) != Z_OK)
            return "";
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 283.46 170.08] /Contents " +
               std::to_string(4 + 2 * i) + " 0 R >>");
        object("<< /Length " + std::to_string(size) + " /Filter /FlateDecode >>\nstream\n" +
               std::string(reinterpret_cast<const char*>(packed.data()), size) + "\nendstream");
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(at.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : at) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    return pdf + "trailer\n<< /Size " + std::to_string(at.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
}

} // namespace vkctltest
