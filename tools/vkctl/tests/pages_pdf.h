// PDF documents written by hand for the print tests: pages of 100 x 60 mm drawn by compressed content
// streams.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vkctltest {

// Objects numbered from 1 in the order they are added; the first is the catalog.
class PdfObjects {
public:
    size_t add(const std::string& body) {
        at_.push_back(pdf_.size());
        pdf_ += std::to_string(at_.size()) + " 0 obj\n" + body + "\nendobj\n";
        return at_.size();
    }
    // A stream of these dictionary entries, compressed.
    size_t addStream(const std::string& entries, const std::string& data) {
        std::vector<Bytef> packed(compressBound(uLong(data.size())));
        uLongf size = uLongf(packed.size());
        if (compress(packed.data(), &size, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size())) != Z_OK)
            size = 0;
        return add("<< " + entries + " /Length " + std::to_string(size) + " /Filter /FlateDecode >>\nstream\n" +
                   std::string(reinterpret_cast<const char*>(packed.data()), size) + "\nendstream");
    }
    std::string document() const {
        std::string pdf = pdf_;
        const size_t xref = pdf.size();
        pdf += "xref\n0 " + std::to_string(at_.size() + 1) + "\n0000000000 65535 f \n";
        for (size_t o : at_) {
            char line[24];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
            pdf += line;
        }
        return pdf + "trailer\n<< /Size " + std::to_string(at_.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
    }

private:
    std::string pdf_ = "%PDF-1.4\n";
    std::vector<size_t> at_;
};

inline constexpr const char* kPageBox = "[0 0 283.46 170.08]";

// One page for each content stream.
inline std::string pdfOfPages(const std::vector<std::string>& contents) {
    PdfObjects o;
    std::string kids;
    for (size_t i = 0; i < contents.size(); ++i)
        kids += (i ? " " : "") + std::to_string(3 + 2 * i) + " 0 R";
    o.add("<< /Type /Catalog /Pages 2 0 R >>");
    o.add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
    for (size_t i = 0; i < contents.size(); ++i) {
        o.add("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(kPageBox) + " /Contents " +
              std::to_string(4 + 2 * i) + " 0 R >>");
        o.addStream("", contents[i]);
    }
    return o.document();
}

} // namespace vkctltest
