// vkctl printticket over the installed "Labels" queue: what it prints is judged by xmllint against our
// subset of the Print Schema framework, and applied tickets become the queue's settings.
#include "installed_printer.h"
#include "vkr/testing/machine.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs the vkctl tool through the shell against the queues of a test machine and checks its exit
// status and text. RunShell collects what a command prints, and the PtVkctl fixture builds on it
// to run printticket commands, set up further queues, validate XML and query it by XPath. XML goes
// from vkctl's output into a file under the machine's root before xmllint reads it. Tests that
// save a ticket read it back with a later ticket command, so the order of the commands inside a
// test matters.
struct ShellResult {
    // Stays at -1 when popen gives no pipe, a value no exit code can have, since those run from 0
    // to 255.
    int status;
    std::string out;
};

ShellResult RunShell(const std::string& command) {
    ShellResult r{-1, {}};
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 4096> buf;
        size_t n;
        // fread returns 0 at the end of the pipe, so output longer than the 4096-byte buffer is
        // gathered in several rounds. The pipe is drained before pclose, which would otherwise cut
        // off a command still writing.
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            r.out.append(buf.data(), n);
        // pclose waits for the command and returns a wait status, not the exit code; WEXITSTATUS
        // takes the code out of it.
        r.status = WEXITSTATUS(pclose(p));
    }
    return r;
}

const std::string kTests = VKR_TEST_DIR "/tests";
// Built from kTests, so it must stay below it: globals of one file are initialised in the order
// they are written.
const std::string kSchema = kTests + "/printschema_subset.xsd";

class PtVkctl : public InstalledPrinter {
protected:
    // Arguments reach the shell unquoted, so a path with a space would split in two. Error output
    // is folded into the text, which lets a failed check print the tool's own message.
    ShellResult vkctl(const std::string& args, const std::string& queue = "Labels") {
        return RunShell((vkr::testing::outDir() / "vkctl").string() + " printticket " + queue + " " + args +
                     " 2>&1");
    }
    // Another queue of the machine, of the given model.
    void addQueue(const std::string& queue, const std::string& driver) {
        const ShellResult r = RunShell(
            (vkr::testing::outDir() / "vkctl").string() + " setup --printer " + queue +
            " --port FILE:" + (machine.root() / (queue + ".prn")).string() + " --driver " + driver + " 2>&1");
        // ASSERT_EQ compiles only in a function returning void. A failure leaves this helper, not
        // the test that called it.
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // xmllint's reading of an XPath expression over a file of the machine.
    std::string xpath(const std::string& file, const std::string& expression) {
        // The expression stands in single quotes, so it must use double quotes for its own
        // strings. Errors are discarded: a query that fails gives an empty string, which the
        // comparison in the test then reports.
        std::string out = RunShell("xmllint --xpath '" + expression + "' " + file + " 2>/dev/null").out;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // Writes the output to a file of the machine and answers whether the schema takes it.
    bool schemaAccepts(const std::string& xml, const std::string& name) {
        // The file stays in the machine's root, and CapabilitiesOfEachModel opens it again by the
        // same name for its XPath queries.
        const std::string file = (machine.root() / name).string();
        FILE* f = std::fopen(file.c_str(), "w");
        std::fputs(xml.c_str(), f);
        std::fclose(f);
        return RunShell("xmllint --noout --schema " + kSchema + " " + file + " 2>&1").status == 0;
    }
};

TEST_F(PtVkctl, SchemaJudgesFixturesAndOutput) {
    // Tries the judge before the judged: two tickets must pass and two must fail, so a schema that
    // accepts everything, or an xmllint that does not run, is noticed here.
    const struct {
        const char* file;
        bool valid;
    } fixtures[] = {
        {"copies-3.xml", true}, {"empty.xml", true}, {"bad-integer.xml", false}, {"bad-prefix.xml", false}};
    for (const auto& f : fixtures)
        EXPECT_EQ(
            RunShell("xmllint --noout --schema " + kSchema + " " + kTests + "/tickets/" + f.file + " 2>&1")
                    .status == 0,
            f.valid)
            << f.file;

    const ShellResult caps = vkctl("capabilities");
    ASSERT_EQ(caps.status, 0) << caps.out;
    EXPECT_TRUE(schemaAccepts(caps.out, "caps.xml")) << caps.out;
    const ShellResult merged = vkctl("capabilities --ticket " + kTests + "/tickets/copies-3.xml");
    ASSERT_EQ(merged.status, 0) << merged.out;
    EXPECT_TRUE(schemaAccepts(merged.out, "merged.xml"));

    const ShellResult ticket = vkctl("ticket");
    ASSERT_EQ(ticket.status, 0) << ticket.out;
    EXPECT_TRUE(schemaAccepts(ticket.out, "ticket.xml")) << ticket.out;

    const ShellResult validated = vkctl("validate " + kTests + "/tickets/empty.xml");
    ASSERT_EQ(validated.status, 0) << validated.out;
    EXPECT_NE(validated.out.find("HRESULT 0x00040002"), std::string::npos) << validated.out;
    // The HRESULT line follows the XML and is not part of it, so the text is cut at the newline
    // before it. Without such a line find gives npos and the whole text is judged.
    EXPECT_TRUE(schemaAccepts(validated.out.substr(0, validated.out.find("\nHRESULT")), "validated.xml"))
        << validated.out;
}

TEST_F(PtVkctl, ApplySavesTheQueueDefault) {
    const std::string out = (machine.root() / "dm.bin").string();
    const ShellResult applied = vkctl("apply " + kTests + "/tickets/copies-3.xml --save --out " + out);
    ASSERT_EQ(applied.status, 0) << applied.out;
    EXPECT_NE(applied.out.find("copies 3\n"), std::string::npos) << applied.out;
    EXPECT_EQ(std::filesystem::file_size(out), 18848u);
    // This runs as a new process, so the 3 it shows must have been stored with the queue by --save
    // above.
    const ShellResult ticket = vkctl("ticket");
    EXPECT_NE(ticket.out.find("<psf:Value xsi:type=\"xsd:integer\">3</psf:Value>"), std::string::npos)
        << ticket.out;

    // The empty ticket converts; failures print the HRESULT and exit 1.
    EXPECT_EQ(vkctl("apply " + kTests + "/tickets/empty.xml").status, 0);
    const ShellResult missing = vkctl("apply " + kTests + "/tickets/none.xml");
    EXPECT_EQ(missing.status, 1);
    // An unknown command exits with 2, which keeps it apart from the 1 of a ticket that could not
    // be applied.
    EXPECT_EQ(vkctl("bogus").status, 2);
}

// PrintCapabilities of each authored model as the print system gets them, judged by xmllint.
TEST_F(PtVkctl, CapabilitiesOfEachModel) {
    const struct {
        const char* driver;
        std::vector<std::string> papers; // option, width and height in microns ("" for the custom size)
    } models[] = {
        {"VK-R2200", {"psk:CustomMediaSize", "oxns200:PaperBSZOOM 108000 152400"}},
        {"VK-R2210", {"psk:CustomMediaSize", "oxns200:PaperBSZOOM 108000 152400"}},
        {"VK-R2220",
         {"psk:CustomMediaSize", "oxns200:PaperBSZOOM 215900 152400", "psk:ISOA5 148000 210000",
          "psk:ISOA4 210000 297000", "psk:NorthAmericaLetter 215900 279400"}},
    };
    int n = 0;
    for (const auto& m : models) {
        SCOPED_TRACE(m.driver);
        const std::string queue = "Q" + std::to_string(++n);
        addQueue(queue, m.driver);
        const ShellResult caps = vkctl("capabilities", queue);
        ASSERT_EQ(caps.status, 0) << caps.out.substr(0, 400);
        ASSERT_TRUE(schemaAccepts(caps.out, queue + ".xml"));
        const std::string file = (machine.root() / (queue + ".xml")).string();
        EXPECT_EQ(xpath(file, "local-name(/*)"), "PrintCapabilities");
        EXPECT_EQ(xpath(file, "string(/*/@version)"), "1");
        // The root declares its prefixes in this order.
        size_t at = 0;
        // Each search starts at the previous hit, so a prefix declared too early is not found.
        // Starting on the hit itself is enough, because the next prefix is a different text.
        for (const char* prefix : {"psf", "xsi", "xsd", "oxns200", "psk", "bpe"}) {
            const size_t next = caps.out.find(std::string("xmlns:") + prefix + "=", at);
            ASSERT_NE(next, std::string::npos) << prefix;
            at = next;
        }
        // Elements are matched by local-name() because the command line binds no prefixes for
        // xmllint. The value of @name is plain text, so its prefix is compared as written.
        const std::string copies =
            "/*/*[local-name()=\"ParameterDef\" and @name=\"psk:JobCopiesAllDocuments\"]";
        for (const auto& [property, value] :
             std::vector<std::pair<std::string, std::string>>{{"MaxValue", "9999"},
                                                              {"MinValue", "1"},
                                                              {"DefaultValue", "1"},
                                                              {"Multiple", "1"},
                                                              {"UnitType", "copies"}})
            EXPECT_EQ(xpath(file, "string(" + copies + "/*[@name=\"psf:" + property + "\"]/*)"), value)
                << property;
        const std::string snapshot =
            "/*/*[local-name()=\"ParameterDef\" and @name=\"oxns200:PageDevmodeSnapshot\"]";
        EXPECT_EQ(xpath(file, "string(" + snapshot + "/*[@name=\"psf:MinLength\"]/*)"), "0");
        EXPECT_EQ(xpath(file, "string(" + snapshot + "/*[@name=\"psf:MaxLength\"]/*)"), "174760");

        // The offered papers, in order, with their sizes; the custom size's ParameterDefs follow the Feature.
        const std::string feature = "/*/*[local-name()=\"Feature\" and @name=\"psk:PageMediaSize\"]";
        ASSERT_EQ(xpath(file, "count(" + feature + "/*[local-name()=\"Option\"])"),
                  std::to_string(m.papers.size()));
        for (size_t i = 0; i < m.papers.size(); ++i) {
            const std::string option = feature + "/*[local-name()=\"Option\"][" + std::to_string(i + 1) + "]";
            // Rebuilds the table's notation, such as "psk:ISOA5 148000 210000". An option without
            // fixed values, as the custom size, keeps its bare name.
            std::string name = xpath(file, "string(" + option + "/@name)");
            for (const char* size : {"MediaSizeWidth", "MediaSizeHeight"})
                if (const std::string v = xpath(file, "string(" + option + "/*[@name=\"psk:" + size +
                                                          "\"]/*[local-name()=\"Value\"])");
                    !v.empty())
                    name += " " + v;
            EXPECT_EQ(name, m.papers[i]);
        }
        for (const char* parameter : {"Width", "Height"}) {
            const std::string def = feature +
                                    "/following-sibling::*[local-name()=\"ParameterDef\" and "
                                    "@name=\"psk:PageMediaSizeMediaSize" +
                                    std::string(parameter) + "\"]";
            EXPECT_EQ(xpath(file, "string(" + def + "/*[@name=\"psf:UnitType\"]/*)"), "microns") << parameter;
            EXPECT_EQ(xpath(file, "string(" + def + "/*[@name=\"psf:Mandatory\"]/*)"), "psk:Conditional");
            // The leading "0" keeps std::stol from throwing on an empty answer: "0" + "" reads as
            // 0. If both limits are absent, 0 < 0 fails, so they cannot go missing unnoticed.
            EXPECT_LT(std::stol("0" + xpath(file, "string(" + def + "/*[@name=\"psf:MinValue\"]/*)")),
                      std::stol("0" + xpath(file, "string(" + def + "/*[@name=\"psf:MaxValue\"]/*)")));
        }
        // The queues print one-sided from a source that allows rotation: four orientations, both collations.
        EXPECT_EQ(xpath(file, "count(/*/*[@name=\"psk:PageOrientation\"]/*[local-name()=\"Option\"])"), "4");
        EXPECT_EQ(xpath(file, "count(/*/*[@name=\"psk:JobCollateAllDocuments\"]/*[local-name()=\"Option\"])"),
                  "2");
        EXPECT_EQ(xpath(file, "count(/*/*[@name=\"psk:PageImageableSize\"]//*[local-name()=\"Value\"])"),
                  "6");
    }
}

TEST_F(PtVkctl, AppliedTicketBecomesTheQueueDefault) {
    addQueue("Big", "VK-R2220");
    const ShellResult applied = vkctl("apply " + kTests + "/tickets/a4-landscape-3.xml --save", "Big");
    ASSERT_EQ(applied.status, 0) << applied.out;
    // Windows numbers A4 as paper 9 and landscape as orientation 2. The three lines are searched
    // as one string, so their order counts too.
    EXPECT_NE(applied.out.find("paper 9\norientation 2\ncopies 3\n"), std::string::npos) << applied.out;
    const ShellResult ticket = vkctl("ticket", "Big");
    ASSERT_EQ(ticket.status, 0);
    for (const char* holds : {"<psf:Option name=\"psk:ISOA4\">", "<psf:Option name=\"psk:Landscape\"/>",
                              "JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">3</psf:Value>",
                              ">210000<", ">297000<"})
        EXPECT_NE(ticket.out.find(holds), std::string::npos) << holds;
    EXPECT_TRUE(schemaAccepts(ticket.out, "big-ticket.xml"));

    // A custom size through its parameters; then the empty ticket converts.
    const ShellResult custom = vkctl("apply " + kTests + "/tickets/custom-size.xml --save", "Big");
    ASSERT_EQ(custom.status, 0) << custom.out;
    // 256 is the paper id of a user-defined size; the width read back below, 100000 microns, is
    // 100 mm.
    EXPECT_NE(custom.out.find("paper 256\n"), std::string::npos) << custom.out;
    const ShellResult after = vkctl("ticket", "Big");
    EXPECT_NE(after.out.find("PageMediaSizeMediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">100000<"),
              std::string::npos);
    EXPECT_EQ(vkctl("apply " + kTests + "/tickets/empty.xml", "Big").status, 0);
}

} // namespace
