#include "command.h"
#include "printer_handle.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/profile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vkr::vkctl {

Args::Args(std::vector<std::string> words, std::vector<std::string> valueOptions,
           std::vector<std::string> flags) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") {
            // Everything after "--" is a plain word, also when it looks like an option.
            positional_.insert(positional_.end(), words.begin() + static_cast<long>(i) + 1, words.end());
            break;
        }
        if (w.size() > 2 && w.rfind("--", 0) == 0) {
            std::string name = w.substr(2), value;
            bool inlineValue = false;
            if (auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inlineValue = true;
            }
            if (std::find(valueOptions.begin(), valueOptions.end(), name) != valueOptions.end()) {
                if (!inlineValue) {
                    if (i + 1 >= words.size())
                        throw Failure("--" + name + " needs a value", 2);
                    value = words[++i];
                }
                options_[name] = value;
            } else if (std::find(flags.begin(), flags.end(), name) != flags.end() && !inlineValue) {
                flags_.push_back(name);
            } else {
                throw Failure("unknown option --" + name, 2);
            }
        } else {
            positional_.push_back(w);
        }
    }
}

std::optional<std::string> Args::option(const std::string& name) const {
    auto it = options_.find(name);
    if (it == options_.end())
        return std::nullopt;
    return it->second;
}

std::string Args::required(const std::string& name) const {
    auto v = option(name);
    if (!v || v->empty())
        throw Failure("--" + name + " is required", 2);
    return *v;
}

std::optional<long> Args::number(const std::string& name, long low, long high) const {
    auto v = option(name);
    if (!v)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v->c_str(), &end, 10);
    if (v->empty() || *end || errno || n < low || n > high)
        throw Failure(
            "--" + name + " takes a number from " + std::to_string(low) + " to " + std::to_string(high), 2);
    return n;
}

bool Args::flag(const std::string& name) const {
    return std::find(flags_.begin(), flags_.end(), name) != flags_.end();
}

void Args::expect(size_t min, size_t max) const {
    if (positional_.size() < min)
        throw Failure("missing argument (see --help)", 2);
    if (positional_.size() > max)
        throw Failure("unexpected argument '" + positional_[max] + "'", 2);
}

std::string handleText(HWND window) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    return buf;
}

std::string errorText(DWORD error) {
    static const struct {
        DWORD code;
        const char* text;
    } table[] = {
        {ERROR_FILE_NOT_FOUND, "not found"},
        {ERROR_PATH_NOT_FOUND, "path not found"},
        {ERROR_ACCESS_DENIED, "access denied"},
        {ERROR_INVALID_HANDLE, "invalid handle"},
        {ERROR_NOT_ENOUGH_MEMORY, "out of memory"},
        {ERROR_INVALID_PARAMETER, "invalid parameter"},
        {ERROR_INVALID_NAME, "invalid name"},
        {ERROR_INVALID_LEVEL, "invalid level"},
        {ERROR_MORE_DATA, "more data"},
        {ERROR_NO_MORE_ITEMS, "no more items"},
        {ERROR_KEY_DELETED, "key deleted"},
        {ERROR_REGISTRY_IO_FAILED, "the machine database failed"},
        {ERROR_CANTWRITE, "the machine database cannot be read or written"},
        {ERROR_UNSUPPORTED_TYPE, "unsupported value type"},
        {ERROR_UNKNOWN_PORT, "unknown port"},
        {ERROR_UNKNOWN_PRINTER_DRIVER, "unknown printer driver"},
        {ERROR_INVALID_PRINTER_NAME, "unknown printer"},
        {ERROR_PRINTER_ALREADY_EXISTS, "printer already exists"},
        {ERROR_INVALID_DATATYPE, "invalid data type"},
        {ERROR_INVALID_ENVIRONMENT, "invalid environment"},
        {ERROR_CONNECTION_REFUSED, "connection refused"},
        {ERROR_PRINT_CANCELLED, "print job cancelled"},
        {ERROR_NO_SPOOL_SPACE, "no spool space"},
        {ERROR_ALREADY_EXISTS, "already exists"},
        {RPC_S_SERVER_UNAVAILABLE, "the print spooler service is not running"},
        {ERROR_WRITE_FAULT, "the printer data could not be written"},
        {ERROR_GEN_FAILURE, "the printer driver refused it"},
        {ERROR_DISK_FULL, "the disk is full"},
    };
    // The words first; the number after them for whoever looks it up.
    const std::string code = "error " + std::to_string(error);
    for (const auto& e : table)
        if (e.code == error)
            return std::string(e.text) + " (" + code + ")";
    return code;
}

void failLast(const std::string& what) {
    throw Failure(what + ": " + errorText(GetLastError()));
}

std::u16string wide(const std::string& utf8) {
    return vkr::toUtf16(utf8);
}
std::u16string driverModulePath(const std::string& printerName, const char16_t* section, const char16_t* key) {
    Printer printer(printerName, PRINTER_ACCESS_USE);
    DWORD needed = 0;
    GetPrinterDriverW(printer.handle(), nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> block(needed ? needed : 1);
    if (!GetPrinterDriverW(printer.handle(), nullptr, 2, block.data(), needed, &needed))
        failLast("cannot read the driver of '" + printerName + "'");
    const WCHAR* data = reinterpret_cast<const DRIVER_INFO_2W*>(block.data())->pDataFile;
    const std::u16string dataFile = data ? data : u"";
    WCHAR name[MAX_PATH] = {};
    GetPrivateProfileStringW(section, key, u"", name, MAX_PATH, dataFile.c_str());
    if (!name[0])
        return {};
    return dataFile.substr(0, dataFile.rfind(u'\\') + 1) + name;
}

std::string narrow(const std::u16string& text) {
    return vkr::toUtf8(text);
}

Printer::Printer(const std::string& name, DWORD access) {
    // An empty name would open the print server, not a printer.
    if (name.empty())
        throw Failure("printer '': " + errorText(ERROR_INVALID_PRINTER_NAME));
    std::u16string n = wide(name);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    if (!OpenPrinterW(n.data(), &handle_, &defaults))
        failLast("printer '" + name + "'");
}

} // namespace vkr::vkctl
