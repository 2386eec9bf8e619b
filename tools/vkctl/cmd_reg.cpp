#include "command.h"
#include "vkr/unicode.h"
#include "vkr/win/registry.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vkr::vkctl {

namespace {

struct Root {
    const char* shortName;
    const char* longName;
    HKEY key;
};
const Root kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},   {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},     {"HKU", "HKEY_USERS", HKEY_USERS},
    {"HKCC", "HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

struct Type {
    const char* name;
    DWORD type;
};
const Type kTypes[] = {
    {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_DWORD", REG_DWORD}, {"REG_QWORD", REG_QWORD},         {"REG_BINARY", REG_BINARY},
    {"REG_NONE", REG_NONE}};

std::string typeName(DWORD type) {
    for (const auto& t : kTypes)
        if (t.type == type)
            return t.name;
    return "type " + std::to_string(type);
}

// "HKLM\SOFTWARE\Orvex" -> the root and the path below it.
std::pair<HKEY, std::u16string> splitKey(const std::string& key) {
    std::string rootName = key.substr(0, key.find('\\'));
    std::string rest = key.size() > rootName.size() ? key.substr(rootName.size() + 1) : std::string();
    for (const auto& r : kRoots)
        if (equalsNoCase(wide(rootName), wide(r.shortName)) || equalsNoCase(wide(rootName), wide(r.longName)))
            return {r.key, wide(rest)};
    throw Failure("unknown root '" + rootName + "' (HKLM, HKCU, HKCR, HKU or HKCC)", 2);
}

std::u16string valueName(const std::string& v) {
    return v == "(default)" ? std::u16string() : wide(v);
}

void check(LSTATUS rc, const std::string& what) {
    if (rc != ERROR_SUCCESS)
        throw Failure(what + ": " + errorText(static_cast<DWORD>(rc)));
}

std::string format(DWORD type, const std::vector<BYTE>& data) {
    auto text = [&](size_t from, size_t bytes) {
        std::u16string s(bytes / 2, u'\0');
        std::memcpy(s.data(), data.data() + from, s.size() * 2);
        return s;
    };
    char buf[64];
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return narrow(std::u16string(text(0, data.size()).c_str()));
    case REG_MULTI_SZ: {
        std::u16string all = text(0, data.size());
        std::string out;
        for (size_t at = 0; at < all.size() && all[at];) {
            std::u16string item(all.c_str() + at);
            out += (out.empty() ? "" : "\\0") + narrow(item);
            at += item.size() + 1;
        }
        return out;
    }
    case REG_DWORD:
        if (data.size() == 4) {
            DWORD v;
            std::memcpy(&v, data.data(), 4);
            std::snprintf(buf, sizeof buf, "0x%08x (%u)", v, v);
            return buf;
        }
        break;
    case REG_QWORD:
        if (data.size() == 8) {
            unsigned long long v;
            std::memcpy(&v, data.data(), 8);
            std::snprintf(buf, sizeof buf, "0x%016llx (%llu)", v, v);
            return buf;
        }
        break;
    }
    std::string hex;
    for (BYTE b : data) {
        std::snprintf(buf, sizeof buf, "%s%02x", hex.empty() ? "" : " ", b);
        hex += buf;
    }
    return hex;
}

std::vector<BYTE> parse(DWORD type, const std::string& text) {
    std::vector<BYTE> out;
    auto appendWide = [&](const std::u16string& s) {
        const BYTE* p = reinterpret_cast<const BYTE*>(s.data());
        out.insert(out.end(), p, p + s.size() * 2);
        out.insert(out.end(), {0, 0});
    };
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        appendWide(wide(text));
        return out;
    case REG_MULTI_SZ: {
        size_t start = 0;
        while (start <= text.size()) {
            size_t sep = text.find("\\0", start);
            std::string item = text.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
            if (!item.empty())
                appendWide(wide(item));
            if (sep == std::string::npos)
                break;
            start = sep + 2;
        }
        out.insert(out.end(), {0, 0});
        return out;
    }
    case REG_DWORD:
    case REG_QWORD: {
        errno = 0;
        char* end = nullptr;
        unsigned long long v = std::strtoull(text.c_str(), &end, 0);
        if (text.empty() || *end || errno || text[0] == '-' || (type == REG_DWORD && v > 0xFFFFFFFFull))
            throw Failure("'" + text + "' is not a " + typeName(type) + " number", 2);
        size_t n = type == REG_DWORD ? 4 : 8;
        for (size_t i = 0; i < n; ++i)
            out.push_back(static_cast<BYTE>(v >> (8 * i)));
        return out;
    }
    default: {
        std::string digits;
        for (char c : text)
            if (c != ' ' && c != ',')
                digits += c;
        if (digits.size() % 2)
            throw Failure("binary data needs pairs of hex digits", 2);
        for (size_t i = 0; i < digits.size(); i += 2) {
            char* end = nullptr;
            std::string pair = digits.substr(i, 2);
            // strtol alone would take "-1" as a byte; only two hex digits are one.
            long b =
                std::isxdigit(static_cast<unsigned char>(pair[0])) ? std::strtol(pair.c_str(), &end, 16) : 0;
            if (!end || *end)
                throw Failure("'" + pair + "' is not a hex byte", 2);
            out.push_back(static_cast<BYTE>(b));
        }
        return out;
    }
    }
}

struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h)
            RegCloseKey(h);
    }
};

int query(const Args& args, REGSAM view) {
    args.expect(2, 3);
    auto [root, path] = splitKey(args.positional()[1]);
    Key key;
    check(RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key.h), args.positional()[1]);
    auto show = [&](const std::u16string& name) {
        DWORD type = 0, size = 0;
        check(RegQueryValueExW(key.h, name.c_str(), nullptr, &type, nullptr, &size),
              "value '" + narrow(name) + "'");
        std::vector<BYTE> data(size);
        check(RegQueryValueExW(key.h, name.c_str(), nullptr, &type, data.data(), &size),
              "value '" + narrow(name) + "'");
        data.resize(size);
        std::printf("%s\t%s\t%s\n", name.empty() ? "(default)" : narrow(name).c_str(), typeName(type).c_str(),
                    format(type, data).c_str());
    };
    if (args.positional().size() == 3) {
        // Shown as stored, whatever spelling asked for it.
        std::u16string wanted = valueName(args.positional()[2]);
        for (DWORD i = 0;; ++i) {
            WCHAR name[16384];
            DWORD cch = 16384;
            if (RegEnumValueW(key.h, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            if (equalsNoCase(std::u16string_view(name, cch), wanted)) {
                wanted.assign(name, cch);
                break;
            }
        }
        show(wanted);
        return 0;
    }
    DWORD maxName = 0;
    check(RegQueryInfoKeyW(key.h, nullptr, nullptr, nullptr, nullptr, &maxName, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr),
          args.positional()[1]);
    for (DWORD i = 0;; ++i) {
        std::vector<WCHAR> name(maxName + 2);
        DWORD cch = static_cast<DWORD>(name.size());
        if (RegEnumKeyExW(key.h, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        std::printf("%s\\\n", narrow(std::u16string(name.data(), cch)).c_str());
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[16384];
        DWORD cch = 16384;
        if (RegEnumValueW(key.h, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        show(std::u16string(name, cch));
    }
    return 0;
}

int set(const Args& args, REGSAM view) {
    args.expect(3, 3);
    std::string typeText = args.option("type").value_or("REG_SZ");
    const Type* type = nullptr;
    for (const auto& t : kTypes)
        if (equalsNoCase(wide(typeText), wide(t.name)))
            type = &t;
    if (!type)
        throw Failure("unknown type '" + typeText + "'", 2);
    auto data = parse(type->type, args.required("data"));
    auto [root, path] = splitKey(args.positional()[1]);
    Key key;
    check(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key.h, nullptr),
          args.positional()[1]);
    std::u16string name = valueName(args.positional()[2]);
    check(RegSetValueExW(key.h, name.c_str(), 0, type->type, data.data(), static_cast<DWORD>(data.size())),
          "value '" + args.positional()[2] + "'");
    return 0;
}

int remove(const Args& args, REGSAM view) {
    args.expect(2, 3);
    auto [root, path] = splitKey(args.positional()[1]);
    if (args.positional().size() == 3) {
        Key key;
        check(RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &key.h), args.positional()[1]);
        check(RegDeleteValueW(key.h, valueName(args.positional()[2]).c_str()),
              "value '" + args.positional()[2] + "'");
        return 0;
    }
    if (path.empty())
        throw Failure("a root key cannot be deleted", 2);
    if (args.flag("tree"))
        check(RegDeleteTreeW(root, path.c_str()), args.positional()[1]);
    else {
        LSTATUS rc = RegDeleteKeyExW(root, path.c_str(), view, 0);
        if (rc == ERROR_ACCESS_DENIED)
            throw Failure(args.positional()[1] + " has subkeys (use --tree)");
        check(rc, args.positional()[1]);
    }
    return 0;
}

int run(const Args& args) {
    args.expect(1, 3);
    REGSAM view = args.flag("32") ? KEY_WOW64_32KEY : 0;
    const std::string& verb = args.positional()[0];
    if (verb == "query")
        return query(args, view);
    if (verb == "set")
        return set(args, view);
    if (verb == "delete")
        return remove(args, view);
    throw Failure("unknown action '" + verb + "' (query, set or delete)", 2);
}

} // namespace

const Command regCommand{
    "reg",
    "reg query KEY [VALUE] | reg set KEY VALUE --type TYPE --data DATA | reg delete KEY [VALUE] "
    "[--tree]   (KEY like HKLM\\SOFTWARE\\Orvex; VALUE (default) is the default value; --32 "
    "for the 32-bit view; REG_MULTI_SZ items are separated by \\0)",
    "inspect and change the machine's registry",
    {"type", "data"},
    {"32", "tree"},
    run};

} // namespace vkr::vkctl
