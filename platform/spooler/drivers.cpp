// Drivers, ports and printer data.
#include "driver_events.h"
#include "spooler_internal.h"
#include "text/codepage.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/ddiui.h"
#include "vkr/win/registry.h"

#include <cstring>

using namespace vkr::spooler;
using vkr::systemdb::Database;
using vkr::systemdb::Statement;

namespace {

constexpr const char16_t* kNativeEnvironment = u"Windows x64";
// The key that the printer data functions without a key argument work on.
constexpr const char16_t* kDriverDataKey = u"PrinterDriverData";

struct Environment {
    const char16_t* name;
    const char16_t* folder;
};
// The environments accepted here. The name is matched without regard to case and is stored with
// each driver; the folder is the directory under DRIVERS.
constexpr Environment kEnvironments[] = {
    {u"Windows x64", u"x64"},
    {u"Windows NT x86", u"W32X86"},
};

// Null and empty both mean the native environment. The result refers to an entry of the static
// table, so callers may keep the reference.
const Environment& environmentOf(LPCWSTR env) {
    std::u16string_view name = env && *env ? vkr::view(env) : std::u16string_view(kNativeEnvironment);
    for (const auto& e : kEnvironments)
        if (vkr::equalsNoCase(name, e.name))
            return e;
    throw SpoolError{ERROR_INVALID_ENVIRONMENT};
}

std::u16string driverDirectory(const Environment& e) {
    return std::u16string(u"C:\\Windows\\System32\\spool\\DRIVERS\\") + e.folder;
}

// One row of sp_drivers, copied out of the statement so that records can be packed after the
// transaction has ended.
struct DriverRow {
    DWORD version = 3;
    std::u16string name, environment, driverPath, dataFile, configFile, helpFile, monitor, datatype;
    std::vector<std::u16string> dependents;
};

// The names of a list of NUL-terminated strings ended by an empty one, stored as UTF-16LE.
std::vector<std::u16string> splitMulti(const std::vector<uint8_t>& blob) {
    std::vector<std::u16string> out;
    // An odd last byte is dropped by the division, so unit does not read past the blob.
    const size_t units = blob.size() / 2;
    size_t start = 0;
    auto unit = [&](size_t i) { return static_cast<char16_t>(blob[2 * i] | (blob[2 * i + 1] << 8)); };
    // The loop runs one past the last unit, so that the end of the blob closes a name as a NUL
    // does. For a, NUL, b, c, NUL, NUL it takes a at i = 1 and bc at i = 4, then stops at i = 5,
    // where the next name would be empty.
    for (size_t i = 0; i <= units; ++i) {
        if (i < units && unit(i) != 0)
            continue;
        if (i == start)
            break;
        std::u16string& name = out.emplace_back(i - start, u'\0');
        for (size_t k = start; k < i; ++k)
            name[k - start] = unit(k);
        start = i + 1;
    }
    return out;
}

// The drivers of a name and environment (all when empty); the dependent files only when asked for, as
// only the third level of the records holds them.
std::vector<DriverRow> queryDrivers(Database& db, std::u16string_view name, const Environment* env,
                                    bool dependents = true) {
    // WHERE 1=1 lets each condition be appended with AND. The numbered parameters keep the
    // environment at index 2 even when no name is given.
    std::string sql = "SELECT version, name, environment, driver_path, data_file, config_file, help_file, "
                      "monitor_name, default_datatype, dependent_files FROM sp_drivers WHERE 1=1";
    if (!name.empty())
        sql += " AND fold=?1";
    if (env)
        sql += " AND env_fold=?2";
    sql += " ORDER BY fold";
    Statement s(db.handle(), sql);
    if (!name.empty())
        s.bind(1, vkr::systemdb::fold(name));
    if (env)
        s.bind(2, vkr::systemdb::fold(env->name));
    std::vector<DriverRow> out;
    while (s.step()) {
        DriverRow d;
        d.version = static_cast<DWORD>(s.integer(0));
        d.name = s.wide(1);
        d.environment = s.wide(2);
        d.driverPath = s.wide(3);
        d.dataFile = s.wide(4);
        d.configFile = s.wide(5);
        d.helpFile = s.wide(6);
        d.monitor = s.wide(7);
        d.datatype = s.wide(8);
        // NULL is what AddPrinterDriverW stores for a driver added at level 2, which carries no
        // list.
        if (dependents && !s.isNull(9))
            d.dependents = splitMulti(s.blob(9));
        out.push_back(std::move(d));
    }
    return out;
}

// Writes one record and takes the room for its strings from p. In the measuring pass p returns
// null pointers and record is a scratch area.
void fillDriver(DWORD level, BYTE* record, Packer& p, const DriverRow& d) {
    switch (level) {
    case 1:
        reinterpret_cast<DRIVER_INFO_1W*>(record)->pName = p.str(d.name);
        break;
    case 2:
    case 3: {
        // Only the fields shared with level 2 may be written outside the level check below: at
        // level 2 the next record starts where the longer one would go on.
        auto& i = *reinterpret_cast<DRIVER_INFO_3W*>(record); // level 2 is the head of level 3
        i.cVersion = d.version;
        i.pName = p.str(d.name);
        i.pEnvironment = p.str(d.environment);
        i.pDriverPath = p.str(d.driverPath);
        i.pDataFile = p.str(d.dataFile);
        i.pConfigFile = p.str(d.configFile);
        if (level == 3) {
            i.pHelpFile = p.str(d.helpFile);
            i.pDependentFiles = p.multi(d.dependents);
            i.pMonitorName = p.str(d.monitor);
            i.pDefaultDataType = p.str(d.datatype);
        }
        break;
    }
    default:
        throw SpoolError{ERROR_INVALID_LEVEL};
    }
}

// Doubles as the level check: getDriver and enumDrivers call it before any database work, so that
// a bad level fails first.
size_t driverRecordSize(DWORD level) {
    switch (level) {
    case 1:
        return sizeof(DRIVER_INFO_1W);
    case 2:
        return sizeof(DRIVER_INFO_2W);
    case 3:
        return sizeof(DRIVER_INFO_3W);
    default:
        throw SpoolError{ERROR_INVALID_LEVEL};
    }
}

// The same records in the ANSI code page.
void fillDriverA(DWORD level, BYTE* record, Packer& p, const DriverRow& d) {
    // The converted string is a temporary; narrow copies its bytes before it goes.
    auto a = [](const std::u16string& s) { return vkr::wideToAnsi(s); };
    switch (level) {
    case 1:
        reinterpret_cast<DRIVER_INFO_1A*>(record)->pName = p.narrow(a(d.name));
        break;
    case 2:
    case 3: {
        auto& i = *reinterpret_cast<DRIVER_INFO_3A*>(record);
        i.cVersion = d.version;
        i.pName = p.narrow(a(d.name));
        i.pEnvironment = p.narrow(a(d.environment));
        i.pDriverPath = p.narrow(a(d.driverPath));
        i.pDataFile = p.narrow(a(d.dataFile));
        i.pConfigFile = p.narrow(a(d.configFile));
        if (level == 3) {
            std::vector<std::string> deps;
            for (const auto& f : d.dependents)
                deps.push_back(a(f));
            i.pHelpFile = p.narrow(a(d.helpFile));
            i.pDependentFiles = p.narrowMulti(deps);
            i.pMonitorName = p.narrow(a(d.monitor));
            i.pDefaultDataType = p.narrow(a(d.datatype));
        }
        break;
    }
    default:
        throw SpoolError{ERROR_INVALID_LEVEL};
    }
}

// Runs the same filling code twice, first to measure and then to write, so that the size reported
// and the bytes written agree. Both passes must therefore see the same rows in the same order.
void packDrivers(DWORD level, const std::vector<DriverRow>& rows, LPBYTE out, DWORD cbBuf, LPDWORD pcbNeeded,
                 bool ansi) {
    size_t size = driverRecordSize(level);
    auto run = [&](Packer& p, BYTE* base) {
        // The measuring pass has no output, so each record goes into this area instead. It is
        // sized for level 3, the largest of the three.
        alignas(8) BYTE scratch[sizeof(DRIVER_INFO_3W)];
        for (size_t i = 0; i < rows.size(); ++i) {
            std::memset(scratch, 0, sizeof scratch);
            BYTE* record = base ? base + i * size : scratch;
            if (ansi)
                fillDriverA(level, record, p, rows[i]);
            else
                fillDriver(level, record, p, rows[i]);
        }
    };
    // The array of records comes first and the strings follow it: three drivers at level 1 with
    // 8-byte pointers put the first string at offset 24.
    Packer measure(nullptr, 0, size * rows.size());
    run(measure, nullptr);
    // The size is reported before the buffer is judged, so a caller whose buffer is too small
    // learns what to bring.
    if (pcbNeeded)
        *pcbNeeded = static_cast<DWORD>(rows.empty() ? 0 : measure.used());
    // No rows is a success with a needed size of 0, even without a buffer.
    if (rows.empty())
        return;
    if (!out || cbBuf < measure.used())
        throw SpoolError{ERROR_INSUFFICIENT_BUFFER};
    // Clears the padding between strings as well as the records, so no old bytes of the buffer
    // remain in the used part.
    std::memset(out, 0, measure.used());
    Packer pack(out, cbBuf, size * rows.size());
    run(pack, out);
}

// A bare file name lives in the environment's version folder, as the installer copied it there.
std::u16string driverFile(LPCWSTR file, const Environment& e, DWORD version) {
    std::u16string_view f = vkr::view(file);
    // A name with a slash or backslash is taken as it stands, and an empty one stays empty. For
    // a.dll, the x64 folder and version 3 the result is
    // C:\Windows\System32\spool\DRIVERS\x64\3\a.dll.
    if (f.empty() || f.find_first_of(u"\\/") != std::u16string_view::npos)
        return std::u16string(f);
    return driverDirectory(e) + u"\\" + vkr::toUtf16(std::to_string(version)) + u"\\" + std::u16string(f);
}

BOOL getDriver(HANDLE hPrinter, LPCWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
               LPDWORD pcbNeeded, bool ansi) {
    return guard([&] {
        auto h = handleFor(hPrinter);
        if (!h)
            throw SpoolError{ERROR_INVALID_HANDLE};
        if (!pcbNeeded)
            throw SpoolError{ERROR_INVALID_PARAMETER};
        // Called for its exception alone; the size itself is not needed here.
        driverRecordSize(Level);
        const Environment& env = environmentOf(pEnvironment);
        // A job asks for its printer's driver many times; the printers and drivers seldom change.
        struct Found {
            std::vector<DriverRow> rows;
            // The error of a printer whose row is gone is part of the answer, so that it can be
            // kept as a driver is and thrown again on later calls.
            DWORD error = ERROR_SUCCESS;
        };
        // Allocated with new and not deleted, so no destructor runs at process exit while another
        // thread may still be calling.
        static auto& kept = *new vkr::systemdb::KeptAnswers<Found>(vkr::systemdb::Area::Rest);
        const auto read = [&] {
            Found f;
            try {
                vkr::systemdb::transaction(false, [&](Database& db) {
                    // Dependent files are read only for level 3, which is why the key below tells
                    // level 3 from the lower ones.
                    f.rows = queryDrivers(db, driverNameOf(db, *h), &env, Level >= 3);
                });
            } catch (const SpoolError& e) {
                // Other errors leave read as exceptions, so get does not receive them as an
                // answer.
                if (e.code != ERROR_INVALID_PRINTER_NAME)
                    throw;
                f.error = e.code;
            }
            // The caller gets a single record, so at most one row is held.
            if (f.rows.size() > 1)
                f.rows.resize(1);
            return f;
        };
        // The print server's handle names no printer: it fails in `read` and nothing is kept.
        const std::string asked =
            std::to_string(h->printer) + (Level >= 3 ? "+" : "-") + vkr::systemdb::fold(env.name);
        // For printer 12 the key starts with 12+ at level 3 and with 12- below it. The sign also
        // ends the digits, so printer 1 cannot match printer 12. Wide and ANSI calls share an
        // answer, since the conversion happens in packDrivers.
        Found found = h->printer ? kept.get(asked, read) : read();
        if (found.error != ERROR_SUCCESS)
            throw SpoolError{found.error};
        std::vector<DriverRow>& rows = found.rows;
        if (rows.empty())
            throw SpoolError{ERROR_UNKNOWN_PRINTER_DRIVER};
        packDrivers(Level, rows, pDriverInfo, cbBuf, pcbNeeded, ansi);
    });
}

BOOL enumDrivers(LPCWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf, LPDWORD pcbNeeded,
                 LPDWORD pcReturned, bool ansi) {
    // Checked before guard, because pcReturned is written straight away.
    if (!pcbNeeded || !pcReturned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pcReturned = 0;
    // pcReturned is set again only after packing, so it stays 0 when anything in here throws.
    return guard([&] {
        driverRecordSize(Level);
        // The word all, in any letter case, drops the environment filter; other unknown names
        // throw in environmentOf.
        bool all = pEnvironment && vkr::equalsNoCase(vkr::view(pEnvironment), u"all");
        const Environment* env = all ? nullptr : &environmentOf(pEnvironment);
        std::vector<DriverRow> rows;
        vkr::systemdb::transaction(false, [&](Database& db) { rows = queryDrivers(db, {}, env); });
        packDrivers(Level, rows, pDriverInfo, cbBuf, pcbNeeded, ansi);
        *pcReturned = static_cast<DWORD>(rows.size());
    });
}

// Throws instead of returning a code, so it must be called inside a guard.
std::u16string keyOf(LPCWSTR key) {
    if (!key || !*key)
        throw SpoolError{ERROR_INVALID_PARAMETER};
    return std::u16string(key);
}

// Resolves the handle, checks the right to administer when the caller means to write, and confirms
// that the printer's row still exists. It is run inside the caller's transaction, so that the
// check and the access after it belong together.
int64_t printerForData(Database& db, HANDLE hPrinter, bool write) {
    auto h = handleFor(hPrinter);
    if (!h)
        throw SpoolError{ERROR_INVALID_HANDLE};
    if (write && !(h->access & PRINTER_ACCESS_ADMINISTER))
        throw SpoolError{ERROR_ACCESS_DENIED};
    return printerIdOf(db, *h);
}

struct DataValue {
    std::u16string name;
    DWORD type;
    std::vector<uint8_t> data;
};

// The order by id gives EnumPrinterDataW its positions. Overwriting a value keeps its row and so
// its index.
std::vector<DataValue> listData(Database& db, int64_t printer, std::u16string_view key) {
    Statement s(db.handle(),
                "SELECT name, type, data FROM sp_printer_data WHERE printer=? AND key_fold=? ORDER BY id");
    s.bind(1, printer).bind(2, vkr::systemdb::fold(key));
    std::vector<DataValue> out;
    while (s.step())
        out.push_back({s.wide(0), static_cast<DWORD>(s.integer(1)), s.blob(2)});
    return out;
}

DWORD getData(HANDLE hPrinter, std::u16string_view key, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData,
              DWORD nSize, LPDWORD pcbNeeded) {
    return guardStatus([&]() -> DWORD {
        if (!pcbNeeded)
            return ERROR_INVALID_PARAMETER;
        std::optional<DataValue> v;
        vkr::systemdb::transaction(false, [&](Database& db) {
            int64_t printer = printerForData(db, hPrinter, false);
            Statement s(
                db.handle(),
                "SELECT name, type, data FROM sp_printer_data WHERE printer=? AND key_fold=? AND fold=?");
            s.bind(1, printer)
                .bind(2, vkr::systemdb::fold(key))
                .bind(3, vkr::systemdb::fold(vkr::view(pValueName)));
            if (s.step())
                v = DataValue{s.wide(0), static_cast<DWORD>(s.integer(1)), s.blob(2)};
        });
        // The lookup only fills v; the transaction is over before the caller's type, size and data
        // are written.
        if (!v)
            return ERROR_FILE_NOT_FOUND;
        // Type and size are delivered before the length check, so ERROR_MORE_DATA still tells what
        // buffer to bring. A null pData gets that answer too, even for an empty value.
        if (pType)
            *pType = v->type;
        *pcbNeeded = static_cast<DWORD>(v->data.size());
        if (!pData || nSize < v->data.size())
            return ERROR_MORE_DATA;
        if (!v->data.empty())
            std::memcpy(pData, v->data.data(), v->data.size());
        return ERROR_SUCCESS;
    });
}

DWORD setData(HANDLE hPrinter, std::u16string_view key, LPCWSTR pValueName, DWORD type, const BYTE* pData,
              DWORD cbData) {
    return guardStatus([&]() -> DWORD {
        // A null pointer is allowed with length 0, which stores an empty value.
        if (!pData && cbData)
            return ERROR_INVALID_PARAMETER;
        // A user without the printer's administration right (machine setting printer_data_write=deny).
        if (vkr::machine::setting("printer_data_write", "allow") == "deny")
            return ERROR_ACCESS_DENIED;
        vkr::systemdb::transaction(true, [&](Database& db) {
            int64_t printer = printerForData(db, hPrinter, true);
            std::u16string name(vkr::view(pValueName));
            // Printer, folded key and folded name identify a value. Writing a name that folds to
            // an existing one updates that row, and only type and data change, so the first
            // spelling stays.
            Statement s(db.handle(),
                        "INSERT INTO sp_printer_data(printer, key_name, key_fold, name, fold, type, data) "
                        "VALUES(?,?,?,?,?,?,?) ON CONFLICT(printer, key_fold, fold) "
                        "DO UPDATE SET type=excluded.type, data=excluded.data");
            s.bind(1, printer).bind(2, key).bind(3, vkr::systemdb::fold(key)).bind(4, name);
            s.bind(5, vkr::systemdb::fold(name))
                .bind(6, static_cast<int64_t>(type))
                .bindBlob(7, pData, cbData)
                .run();
        });
        return ERROR_SUCCESS;
    });
}

DWORD deleteData(HANDLE hPrinter, std::u16string_view key, LPCWSTR pValueName) {
    return guardStatus([&]() -> DWORD {
        bool removed = false;
        vkr::systemdb::transaction(true, [&](Database& db) {
            int64_t printer = printerForData(db, hPrinter, true);
            Statement s(db.handle(), "DELETE FROM sp_printer_data WHERE printer=? AND key_fold=? AND fold=?");
            s.bind(1, printer)
                .bind(2, vkr::systemdb::fold(key))
                .bind(3, vkr::systemdb::fold(vkr::view(pValueName)))
                .run();
            // Read right after the DELETE, since a later statement could change the count.
            removed = db.changes() > 0;
        });
        return removed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

} // namespace

VKR_API BOOL AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo) {
    return guard([&] {
        if (pName && *pName)
            throw SpoolError{ERROR_INVALID_NAME};
        if ((Level != 2 && Level != 3) || !pDriverInfo)
            throw SpoolError{Level != 2 && Level != 3 ? DWORD(ERROR_INVALID_LEVEL)
                                                      : DWORD(ERROR_INVALID_PARAMETER)};
        // Level 2 is the head of level 3, so one cast serves both. The fields after pConfigFile
        // may be read only under the Level == 3 test.
        auto* i = reinterpret_cast<DRIVER_INFO_3W*>(pDriverInfo);
        if (!i->pName || !*i->pName || !i->pDriverPath || !i->pDataFile || !i->pConfigFile)
            throw SpoolError{ERROR_INVALID_PARAMETER};
        const Environment& env = environmentOf(i->pEnvironment);
        // A version of 0 is taken as 3. The number is stored and also picks the folder in
        // driverFile.
        DWORD version = i->cVersion ? i->cVersion : 3;
        std::vector<uint8_t> deps;
        std::u16string help, monitor, datatype;
        if (Level == 3) {
            help = driverFile(i->pHelpFile, env, version);
            monitor = vkr::view(i->pMonitorName);
            datatype = vkr::view(i->pDefaultDataType);
            // Each step skips a name and its NUL; an empty name ends the list.
            for (const WCHAR* f = i->pDependentFiles; f && *f; f += vkr::wideLength(f) + 1) {
                std::u16string path = driverFile(f, env, version);
                for (char16_t c : path) {
                    // Low byte first, the layout splitMulti reads back: the letter A goes in as
                    // 0x41, 0x00.
                    deps.push_back(static_cast<uint8_t>(c & 0xFF));
                    deps.push_back(static_cast<uint8_t>(c >> 8));
                }
                deps.insert(deps.end(), {0, 0});
            }
            // The empty name that ends the list. It is added even when there are no names, so
            // level 3 stores a blob of at least 2 bytes, while level 2 leaves deps empty and
            // stores NULL.
            deps.insert(deps.end(), {0, 0});
        }
        vkr::systemdb::transaction(true, [&](Database& db) {
            // Adding a driver again replaces its files, as an upgrade does.
            Statement s(
                db.handle(),
                "INSERT INTO sp_drivers(name, fold, environment, env_fold, version, driver_path, data_file, "
                "config_file, help_file, dependent_files, monitor_name, default_datatype) "
                "VALUES(?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(fold, env_fold) DO UPDATE SET "
                "version=excluded.version, driver_path=excluded.driver_path, data_file=excluded.data_file, "
                "config_file=excluded.config_file, help_file=excluded.help_file, "
                "dependent_files=excluded.dependent_files, monitor_name=excluded.monitor_name, "
                "default_datatype=excluded.default_datatype");
            s.bind(1, vkr::view(i->pName)).bind(2, vkr::systemdb::fold(vkr::view(i->pName)));
            s.bind(3, std::u16string_view(env.name)).bind(4, vkr::systemdb::fold(env.name));
            s.bind(5, static_cast<int64_t>(version));
            s.bind(6, driverFile(i->pDriverPath, env, version))
                .bind(7, driverFile(i->pDataFile, env, version));
            s.bind(8, driverFile(i->pConfigFile, env, version)).bind(9, help);
            if (deps.empty())
                s.bindNull(10);
            else
                s.bindBlob(10, deps.data(), deps.size());
            s.bind(11, monitor).bind(12, datatype).run();
        });
        // Raised after the transaction, because driverEvent finds the driver through
        // EnumPrinterDriversW, which must already see the new row. A FALSE from the driver is only
        // logged and does not undo the add.
        events::driverEvent(DRIVER_EVENT_INITIALIZE, vkr::view(i->pName), env.name);
    });
}

VKR_API BOOL DeletePrinterDriverW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName) {
    return guard([&] {
        if (pName && *pName)
            throw SpoolError{ERROR_INVALID_NAME};
        if (!pDriverName || !*pDriverName)
            throw SpoolError{ERROR_INVALID_PARAMETER};
        const Environment& env = environmentOf(pEnvironment);
        std::u16string_view name = vkr::view(pDriverName);
        // This transaction only checks. The event comes after it, since driverEvent looks the
        // driver up in a transaction of its own, and the deletion then runs in a separate writing
        // one.
        vkr::systemdb::transaction(false, [&](Database& db) {
            if (queryDrivers(db, name, &env).empty())
                throw SpoolError{ERROR_UNKNOWN_PRINTER_DRIVER};
            // Printers are compared by driver name alone, so a printer that uses the name blocks
            // its removal in each environment.
            for (const auto& p : allPrinters(db))
                if (vkr::equalsNoCase(p.driver, name))
                    throw SpoolError{ERROR_PRINTER_DRIVER_IN_USE};
        });
        // The driver hears of its removal while its files are still registered.
        events::driverEvent(DRIVER_EVENT_DELETE, name, env.name);
        vkr::systemdb::transaction(true, [&](Database& db) {
            Statement(db.handle(), "DELETE FROM sp_drivers WHERE fold=? AND env_fold=?")
                .bind(1, vkr::systemdb::fold(name))
                .bind(2, vkr::systemdb::fold(env.name))
                .run();
        });
    });
}

VKR_API BOOL GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                               DWORD cbBuf, LPDWORD pcbNeeded) {
    return getDriver(hPrinter, pEnvironment, Level, pDriverInfo, cbBuf, pcbNeeded, false);
}

// Only the environment is converted here. The records become ANSI while they are packed, so the
// size reported already counts the converted text.
VKR_API BOOL GetPrinterDriverA(HANDLE hPrinter, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                               DWORD cbBuf, LPDWORD pcbNeeded) {
    std::u16string env = pEnvironment ? vkr::ansiToWide(pEnvironment) : std::u16string();
    return getDriver(hPrinter, pEnvironment ? env.c_str() : nullptr, Level, pDriverInfo, cbBuf, pcbNeeded,
                     true);
}

VKR_API BOOL EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                 DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    (void)pName;
    return enumDrivers(pEnvironment, Level, pDriverInfo, cbBuf, pcbNeeded, pcReturned, false);
}

VKR_API BOOL EnumPrinterDriversA(LPSTR pName, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                 DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    (void)pName;
    std::u16string env = pEnvironment ? vkr::ansiToWide(pEnvironment) : std::u16string();
    return enumDrivers(pEnvironment ? env.c_str() : nullptr, Level, pDriverInfo, cbBuf, pcbNeeded, pcReturned,
                       true);
}

VKR_API BOOL GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level,
                                        LPBYTE pDriverDirectory, DWORD cbBuf, LPDWORD pcbNeeded) {
    (void)pName;
    return guard([&] {
        if (Level != 1)
            throw SpoolError{ERROR_INVALID_LEVEL};
        if (!pcbNeeded)
            throw SpoolError{ERROR_INVALID_PARAMETER};
        // For the native environment the path has 37 characters, so need is (37 + 1) * 2 = 76
        // bytes, terminator included.
        std::u16string dir = driverDirectory(environmentOf(pEnvironment));
        DWORD need = static_cast<DWORD>((dir.size() + 1) * 2);
        *pcbNeeded = need;
        if (!pDriverDirectory || cbBuf < need)
            throw SpoolError{ERROR_INSUFFICIENT_BUFFER};
        std::memcpy(pDriverDirectory, dir.c_str(), need);
    });
}

VKR_API BOOL EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPort, DWORD cbBuf, LPDWORD pcbNeeded,
                        LPDWORD pcReturned) {
    (void)pName;
    if (!pcbNeeded || !pcReturned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pcReturned = 0;
    return guard([&] {
        struct Port {
            std::u16string name, description;
        };
        std::vector<Port> ports;
        vkr::systemdb::transaction(false, [&](Database& db) {
            Statement s(db.handle(), "SELECT name, description FROM sp_ports ORDER BY fold");
            while (s.step())
                ports.push_back({s.wide(0), s.wide(1)});
        });
        if (Level == 1) {
            packRecords<PORT_INFO_1W>(
                ports.size(), pPort, cbBuf, pcbNeeded,
                [&](PORT_INFO_1W& r, size_t i, Packer& p) { r.pName = p.str(ports[i].name); });
        } else if (Level == 2) {
            packRecords<PORT_INFO_2W>(
                ports.size(), pPort, cbBuf, pcbNeeded, [&](PORT_INFO_2W& r, size_t i, Packer& p) {
                    // True only when the name begins with TCP: in capitals. The search is tied to
                    // position 0, so XTCP: counts as a local port.
                    bool tcp = ports[i].name.rfind(u"TCP:", 0) == 0;
                    r.pPortName = p.str(ports[i].name);
                    r.pMonitorName = p.str(tcp ? u"Standard TCP/IP Port" : u"Local Port");
                    r.pDescription = p.str(ports[i].description);
                    r.fPortType = PORT_TYPE_WRITE | (tcp ? PORT_TYPE_NET_ATTACHED : 0);
                    r.Reserved = 0;
                });
        } else {
            throw SpoolError{ERROR_INVALID_LEVEL};
        }
        *pcReturned = static_cast<DWORD>(ports.size());
    });
}

// Like the other data functions, it returns the error code itself instead of a BOOL with the last
// error.
VKR_API DWORD GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                              LPDWORD pcbNeeded) {
    return getData(hPrinter, kDriverDataKey, pValueName, pType, pData, nSize, pcbNeeded);
}

VKR_API DWORD GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType,
                                LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded) {
    // keyOf may throw before getData has entered its own guard, so the call needs this outer one.
    // The inner code passes through unchanged, as a status is a plain return value.
    return guardStatus(
        [&] { return getData(hPrinter, keyOf(pKeyName), pValueName, pType, pData, nSize, pcbNeeded); });
}

VKR_API DWORD SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
    return setData(hPrinter, kDriverDataKey, pValueName, Type, pData, cbData);
}

VKR_API DWORD SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type,
                                LPBYTE pData, DWORD cbData) {
    return guardStatus([&] { return setData(hPrinter, keyOf(pKeyName), pValueName, Type, pData, cbData); });
}

VKR_API DWORD DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName) {
    return deleteData(hPrinter, kDriverDataKey, pValueName);
}

VKR_API DWORD DeletePrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName) {
    return guardStatus([&] { return deleteData(hPrinter, keyOf(pKeyName), pValueName); });
}

VKR_API DWORD EnumPrinterDataW(HANDLE hPrinter, DWORD dwIndex, LPWSTR pValueName, DWORD cbValueName,
                               LPDWORD pcbValueName, LPDWORD pType, LPBYTE pData, DWORD cbData,
                               LPDWORD pcbData) {
    return guardStatus([&]() -> DWORD {
        if (!pcbValueName || !pcbData)
            return ERROR_INVALID_PARAMETER;
        std::vector<DataValue> values;
        // The list is read anew on each call and dwIndex counts in it, so deleting value 0 moves
        // value 1 to index 0. A caller that deletes while enumerating must allow for that.
        vkr::systemdb::transaction(false, [&](Database& db) {
            values = listData(db, printerForData(db, hPrinter, false), kDriverDataKey);
        });
        // Tested before the sizing request below, so a printer without values answers
        // ERROR_NO_MORE_ITEMS to that as well.
        if (dwIndex >= values.size())
            return ERROR_NO_MORE_ITEMS;
        // Both sizes zero asks for the largest name and data, to size the buffers once.
        if (cbValueName == 0 && cbData == 0) {
            size_t name = 0, data = 0;
            for (const auto& v : values) {
                // Names are counted in bytes with their terminator: Copies needs (6 + 1) * 2 = 14.
                // The two maxima may come from different values.
                name = std::max(name, (v.name.size() + 1) * 2);
                data = std::max(data, v.data.size());
            }
            *pcbValueName = static_cast<DWORD>(name);
            *pcbData = static_cast<DWORD>(data);
            return ERROR_SUCCESS;
        }
        const DataValue& v = values[dwIndex];
        DWORD nameBytes = static_cast<DWORD>((v.name.size() + 1) * 2);
        *pcbValueName = nameBytes;
        *pcbData = static_cast<DWORD>(v.data.size());
        // Both sizes are already reported here. Nothing is copied unless name and data both fit;
        // data of length 0 needs no pData.
        if (!pValueName || cbValueName < nameBytes || (v.data.size() && (!pData || cbData < v.data.size())))
            return ERROR_MORE_DATA;
        std::memcpy(pValueName, v.name.c_str(), nameBytes);
        if (pType)
            *pType = v.type;
        if (!v.data.empty())
            std::memcpy(pData, v.data.data(), v.data.size());
        return ERROR_SUCCESS;
    });
}

VKR_API DWORD EnumPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPBYTE pEnumValues, DWORD cbEnumValues,
                                 LPDWORD pcbEnumValues, LPDWORD pnEnumValues) {
    return guardStatus([&]() -> DWORD {
        if (!pcbEnumValues || !pnEnumValues)
            return ERROR_INVALID_PARAMETER;
        *pnEnumValues = 0;
        std::u16string key = keyOf(pKeyName);
        std::vector<DataValue> values;
        vkr::systemdb::transaction(
            false, [&](Database& db) { values = listData(db, printerForData(db, hPrinter, false), key); });
        // An unknown key and a key without values look the same here, because a key is only a
        // column in the rows of its values.
        if (values.empty())
            return ERROR_FILE_NOT_FOUND;
        // A SpoolError out of packRecords is answered with ERROR_MORE_DATA, the code the data
        // functions use for a short buffer, in place of its own. pnEnumValues stays 0 then.
        try {
            packRecords<PRINTER_ENUM_VALUESW>(values.size(), pEnumValues, cbEnumValues, pcbEnumValues,
                                              [&](PRINTER_ENUM_VALUESW& r, size_t i, Packer& p) {
                                                  r.pValueName = p.str(values[i].name);
                                                  r.cbValueName =
                                                      static_cast<DWORD>((values[i].name.size() + 1) * 2);
                                                  r.dwType = values[i].type;
                                                  // An empty value gets a null pData from block, with
                                                  // a cbData of 0 to match.
                                                  r.pData = p.block(values[i].data);
                                                  r.cbData = static_cast<DWORD>(values[i].data.size());
                                              });
        } catch (const SpoolError&) {
            return ERROR_MORE_DATA;
        }
        *pnEnumValues = static_cast<DWORD>(values.size());
        return ERROR_SUCCESS;
    });
}
