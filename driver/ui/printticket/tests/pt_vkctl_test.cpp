// vkctl printticket over the installed "Labels" queue: what it prints is judged by xmllint against our
// subset of the Print Schema framework, and applied tickets become the queue's settings.
#include "installed_printer.h"
#include "vkr/testing/machine.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct Result {
    int status;
    std::string out;
};

Result Shell(const std::string& command) {
    Result r{-1, {}};
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            r.out.append(buf.data(), n);
        r.status = WEXITSTATUS(pclose(p));
    }
    return r;
}

const std::string kTests = VKR_TEST_DIR "/tests";
const std::string kSchema = kTests + "/printschema_subset.xsd";

class PtVkctl : public InstalledPrinter {
protected:
    Result vkctl(const std::string& args) {
        return Shell((vkr::testing::outDir() / "vkctl").string() + " printticket Labels " + args + " 2>&1");
    }
    // Writes the output to a file of the machine and answers whether the schema takes it.
    bool schemaAccepts(const std::string& xml, const std::string& name) {
        const std::string file = (machine.root() / name).string();
        FILE* f = std::fopen(file.c_str(), "w");
        std::fputs(xml.c_str(), f);
        std::fclose(f);
        return Shell("xmllint --noout --schema " + kSchema + " " + file + " 2>&1").status == 0;
    }
};

TEST_F(PtVkctl, SchemaJudgesFixturesAndOutput) {
    const struct {
        const char* file;
        bool valid;
    } fixtures[] = {{"copies-3.xml", true}, {"empty.xml", true}, {"bad-integer.xml", false}, {"bad-prefix.xml", false}};
    for (const auto& f : fixtures)
        EXPECT_EQ(Shell("xmllint --noout --schema " + kSchema + " " + kTests + "/tickets/" + f.file + " 2>&1").status == 0,
                  f.valid)
            << f.file;

    const Result caps = vkctl("capabilities");
    ASSERT_EQ(caps.status, 0) << caps.out;
    EXPECT_TRUE(schemaAccepts(caps.out, "caps.xml")) << caps.out;
    const Result merged = vkctl("capabilities --ticket " + kTests + "/tickets/copies-3.xml");
    ASSERT_EQ(merged.status, 0) << merged.out;
    EXPECT_TRUE(schemaAccepts(merged.out, "merged.xml"));

    const Result ticket = vkctl("ticket");
    ASSERT_EQ(ticket.status, 0) << ticket.out;
    EXPECT_TRUE(schemaAccepts(ticket.out, "ticket.xml")) << ticket.out;

    const Result validated = vkctl("validate " + kTests + "/tickets/empty.xml");
    ASSERT_EQ(validated.status, 0) << validated.out;
    EXPECT_NE(validated.out.find("HRESULT 0x00040002"), std::string::npos) << validated.out;
    EXPECT_TRUE(schemaAccepts(validated.out.substr(0, validated.out.find("\nHRESULT")), "validated.xml"))
        << validated.out;
}

TEST_F(PtVkctl, ApplySavesTheQueueDefault) {
    const std::string out = (machine.root() / "dm.bin").string();
    const Result applied = vkctl("apply " + kTests + "/tickets/copies-3.xml --save --out " + out);
    ASSERT_EQ(applied.status, 0) << applied.out;
    EXPECT_NE(applied.out.find("copies 3\n"), std::string::npos) << applied.out;
    EXPECT_EQ(std::filesystem::file_size(out), 18848u);
    const Result ticket = vkctl("ticket");
    EXPECT_NE(ticket.out.find("<psf:Value xsi:type=\"xsd:integer\">3</psf:Value>"), std::string::npos) << ticket.out;

    // The empty ticket converts; failures print the HRESULT and exit 1.
    EXPECT_EQ(vkctl("apply " + kTests + "/tickets/empty.xml").status, 0);
    const Result missing = vkctl("apply " + kTests + "/tickets/none.xml");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(vkctl("bogus").status, 2);
}

}  // namespace
