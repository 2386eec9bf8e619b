// vkctl escape: sends escape-bridge commands through a printer DC of a queue, as an application does,
// and shows what each answered.
#include "command.h"
#include "escape_api.h"
#include "pic_reply_decode.h"
#include "printer_handle.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace vkr::vkctl {

namespace {

constexpr size_t kShownBytes = 64;
// Far above any payload of the bridge, and below what a 32-bit escape size can carry.
constexpr long kMaxPayload = 1 << 24;

struct Request {
    std::string text;
    int64_t command = 0;
    size_t inSize = 0, outSize = 0;
    std::vector<uint8_t> payload;
};

int64_t number(const std::string& s, const std::string& what, int64_t low, int64_t high) {
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(s.c_str(), &end, 0);
    if (s.empty() || *end || errno || n < low || n > high)
        throw Failure("'" + s + "' is not a valid " + what, 2);
    return n;
}

void append(std::vector<uint8_t>& to, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    to.insert(to.end(), p, p + size);
}

// One item of the payload: i:NUMBER (int64), a:TEXT (ANSI, terminated), w:TEXT (UTF-16, terminated),
// x:HEX (bytes).
void appendItem(std::vector<uint8_t>& to, const std::string& item) {
    if (item.size() < 2 || item[1] != ':')
        throw Failure("payload item '" + item + "' is not i:, a:, w: or x:", 2);
    const std::string v = item.substr(2);
    switch (item[0]) {
    case 'i': {
        const int64_t n = number(v, "64-bit number", INT64_MIN, INT64_MAX);
        append(to, &n, sizeof n);
        return;
    }
    case 'a': {
        const std::u16string w = wide(v);
        int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string ansi(n > 0 ? size_t(n) : 1, '\0');
        if (n > 0)
            WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, ansi.data(), n, nullptr, nullptr);
        append(to, ansi.data(), ansi.size());
        return;
    }
    case 'w': {
        const std::u16string w = wide(v);
        append(to, w.c_str(), (w.size() + 1) * sizeof(char16_t));
        return;
    }
    case 'x': {
        if (v.size() % 2)
            throw Failure("hex item '" + item + "' has an odd number of digits", 2);
        for (size_t i = 0; i < v.size(); i += 2) {
            const uint8_t b = static_cast<uint8_t>(number("0x" + v.substr(i, 2), "hex byte", 0, 255));
            to.push_back(b);
        }
        return;
    }
    case 'f': {
        std::ifstream in(v, std::ios::binary);
        if (!in)
            throw Failure("cannot read '" + v + "'", 1);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        append(to, bytes.data(), bytes.size());
        return;
    }
    default:
        throw Failure("payload item '" + item + "' is not i:, a:, w:, x: or f:", 2);
    }
}

// The DEVMODE the spooler keeps for the queue.
std::vector<uint8_t> queueDevMode(const std::string& printer) {
    Printer p(printer, PRINTER_ACCESS_USE);
    DWORD needed = 0;
    GetPrinterW(p.handle(), 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    if (!needed || !GetPrinterW(p.handle(), 2, info.data(), needed, &needed))
        failLast("the DEVMODE of printer '" + printer + "'");
    const DEVMODEW* d = reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->pDevMode;
    if (!d)
        throw Failure("printer '" + printer + "' has no DEVMODE; give one with f:PATH", 1);
    const auto* b = reinterpret_cast<const uint8_t*>(d);
    return {b, b + d->dmSize + d->dmDriverExtra};
}

// The device-data open request from its items: up to two w: names (the printer's, then the second
// one), i: the settings source, f: the DEVMODE (the queue's own when none is given).
std::vector<uint8_t> openRequest(const std::vector<std::string>& items, const std::string& printer) {
    std::vector<std::u16string> names;
    int64_t source = 0;
    std::vector<uint8_t> devmode;
    bool haveDevMode = false;
    for (const std::string& item : items) {
        std::vector<uint8_t> value;
        appendItem(value, item);
        if (item[0] == 'w' && names.size() < 2 && value.size() <= 512)
            names.emplace_back(wide(item.substr(2)));
        else if (item[0] == 'i')
            std::memcpy(&source, value.data(), 8);
        else if (item[0] == 'f' && !haveDevMode)
            devmode = std::move(value), haveDevMode = true;
        else
            throw Failure("open item '" + item + "' is not w:NAME (two at most, 255 characters), i:SOURCE or f:PATH",
                          2);
    }
    if (!haveDevMode)
        devmode = queueDevMode(printer);
    std::vector<uint8_t> payload(1040 + devmode.size(), 0);
    for (size_t k = 0; k < names.size(); ++k)
        std::memcpy(payload.data() + 512 * k, names[k].data(), names[k].size() * 2);
    const int32_t low = static_cast<int32_t>(source);
    std::memcpy(payload.data() + 1024, &low, 4);
    const int64_t n = int64_t(devmode.size());
    std::memcpy(payload.data() + 1032, &n, 8);
    std::copy(devmode.begin(), devmode.end(), payload.begin() + 1040);
    return payload;
}

// N[/IN[/OUT]][=ITEM,...]; the device-data open request lays its items into its fields.
Request parse(const std::string& text, bool oxdiOpen, const std::string& printer) {
    Request r;
    r.text = text;
    const size_t eq = text.find('=');
    const std::string head = text.substr(0, eq);
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t slash = head.find('/', start);
        parts.push_back(head.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (parts.size() > 3)
        throw Failure("'" + text + "' is not N[/IN[/OUT]][=ITEM,...]", 2);
    r.command = number(parts[0], "command number", INT64_MIN, INT64_MAX);
    if (parts.size() > 1)
        r.inSize = size_t(number(parts[1], "request payload size", 0, kMaxPayload));
    if (parts.size() > 2)
        r.outSize = size_t(number(parts[2], "reply payload size", 0, kMaxPayload));
    std::vector<std::string> items;
    if (eq != std::string::npos) {
        const std::string list = text.substr(eq + 1);
        for (size_t start = 0;;) {
            const size_t comma = list.find(',', start);
            items.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    if (oxdiOpen && r.command == 400) {
        r.payload = openRequest(items, printer);
        if (parts.size() < 2)
            r.inSize = r.payload.size();
        if (parts.size() < 3)
            r.outSize = 8;
    } else {
        for (const std::string& item : items)
            appendItem(r.payload, item);
    }
    if (r.payload.size() > r.inSize)
        throw Failure("'" + text + "': the items take " + std::to_string(r.payload.size()) +
                          " bytes, more than the request payload of " + std::to_string(r.inSize),
                      2);
    return r;
}

void printHex(const uint8_t* data, size_t size, bool full) {
    const size_t shown = full ? size : std::min(size, kShownBytes);
    for (size_t line = 0; line < shown; line += 16) {
        std::printf("  %04zx ", line);
        for (size_t i = line; i < std::min(shown, line + 16); ++i)
            std::printf(" %02x", data[i]);
        std::printf("\n");
    }
    if (shown < size)
        std::printf("  ... %zu bytes more (--full shows them)\n", size - shown);
}

// The reply's named values, zeros only with --full; false when the reply has none to name.
bool printDecoded(int64_t command, const uint8_t* payload, size_t size, bool full) {
    const std::vector<escape::DecodedValue> values = escape::DecodePicReply(command, payload, size);
    size_t hidden = 0;
    for (const escape::DecodedValue& v : values) {
        if (v.zero && !full) {
            ++hidden;
            continue;
        }
        std::printf("  %s = %s\n", v.name.c_str(), v.value.c_str());
    }
    if (hidden)
        std::printf("  (%zu zero or empty values not shown; --full shows them)\n", hidden);
    return !values.empty();
}

struct Dc {
    HDC h;
    ~Dc() { DeleteDC(h); }
};

int run(const Args& args) {
    const std::string printer = args.required("printer");
    if (args.positional().empty())
        throw Failure("no command to send (see --help)", 2);
    const bool oxdi = args.flag("oxdi");
    std::vector<Request> requests;
    for (const std::string& word : args.positional())
        requests.push_back(parse(word, oxdi, printer));

    const int code = oxdi ? VKR_ESCAPE_OXDI : VKR_ESCAPE_PIC_ENTRY;
    const std::u16string device = wide(printer);
    Dc dc{CreateDCW(nullptr, device.c_str(), nullptr, nullptr)};
    if (!dc.h)
        failLast("printer '" + printer + "'");

    int64_t instance = 0;
    int status = 0;
    for (const Request& r : requests) {
        std::vector<uint8_t> in(escape::kRequestHeaderSize + r.inSize, 0);
        const escape::EscapeRequest head{r.command, 0, instance};
        std::memcpy(in.data(), &head, sizeof head);
        std::copy(r.payload.begin(), r.payload.end(), in.begin() + sizeof head);
        std::vector<uint8_t> out(escape::kReplyHeaderSize + r.outSize, 0);
        const int value = ExtEscape(dc.h, code, int(in.size()), reinterpret_cast<LPCSTR>(in.data()),
                                    int(out.size()), reinterpret_cast<LPSTR>(out.data()));
        const escape::EscapeCommand* known = escape::FindEscapeCommand(r.command);
        const std::string name = known ? std::string(known->name) : "unknown command";
        if (value <= 0) {
            std::printf("%s (%s): escape %d, not handled\n", r.text.c_str(), name.c_str(), value);
            status = 1;
            continue;
        }
        escape::EscapeReply reply{};
        std::memcpy(&reply, out.data(), sizeof reply);
        std::printf("%s (%s): escape %d, result %lld, reply %zu bytes\n", r.text.c_str(), name.c_str(), value,
                    static_cast<long long>(reply.result), r.outSize);
        const uint8_t* payload = out.data() + escape::kReplyHeaderSize;
        if (!args.flag("decode") || oxdi || reply.result != 0 ||
            !printDecoded(r.command, payload, r.outSize, args.flag("full")))
            printHex(payload, r.outSize, args.flag("full"));
        if (escape::IsCreateCommand(r.command) && reply.result == 0 && r.outSize >= 8)
            std::memcpy(&instance, out.data() + escape::kReplyHeaderSize, sizeof instance);
    }
    return status;
}

} // namespace

const Command escapeCommand{
    "escape",
    "escape --printer NAME [--oxdi] [--full] [--decode] CMD...\n"
    "  CMD is N[/IN[/OUT]][=ITEM,...]: command number, request and reply payload sizes (0 unless given)\n"
    "  and the request payload's items in order, zero-filled to IN: i:NUMBER (int64), a:TEXT (ANSI),\n"
    "  w:TEXT (UTF-16), x:HEX (bytes), f:PATH (a file's bytes); texts are terminated. The instance of\n"
    "  the last create goes into every later request. --decode shows the replies of commands 102-130 as\n"
    "  named values. With --oxdi, 400's items fill the open request: w: the printer's and a second name,\n"
    "  i: the settings source, f: the DEVMODE (the queue's own without it); its sizes follow from them.\n"
    "  Example: vkctl escape --printer VK-R2200 100/8/8=i:100 101\n"
    "           vkctl escape --oxdi --printer VK-R2200 400=w:VK-R2200 403/0/40 404/8=i:351 401",
    "send escape-bridge commands through a printer DC of a queue and show their replies",
    {"printer"},
    {"oxdi", "full", "decode"},
    run};

} // namespace vkr::vkctl
