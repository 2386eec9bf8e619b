// Printers: handles, information levels, the default printer.
#include "driver_events.h"
#include "spooler_internal.h"
#include "text/codepage.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/registry.h"

// The profile area keeps win.ini; bound weakly so that the spooler stands without it.
extern "C" BOOL WriteProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString)
    __attribute__((weak));

#include <cstring>

using namespace vkr::spooler;
using vkr::systemdb::Database;
using vkr::systemdb::Statement;

namespace {

// The "Device" value under this per-user key holds the default printer as "name,winspool,port",
// for example "Laser,winspool,LPT1:". Readers in this code take the part before the first comma as
// the name.
constexpr const char16_t* kWindowsKey = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
// Used when the caller passes no defaults or a DesiredAccess of 0. A handle opened this way can
// print but fails needAdminister.
constexpr DWORD kDefaultAccess = PRINTER_ACCESS_USE;

// Turns generic rights into printer rights and keeps the bits the caller asked for. GENERIC_WRITE
// maps to PRINTER_READ like the other two, so it does not grant administering; GENERIC_ALL and
// MAXIMUM_ALLOWED do.
DWORD effectiveAccess(DWORD desired) {
    DWORD out = desired;
    if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED))
        out |= PRINTER_ALL_ACCESS;
    if (desired & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_WRITE))
        out |= PRINTER_READ;
    if ((out & PRINTER_ALL_ACCESS) == PRINTER_ALL_ACCESS)
        out |= PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE;
    return out;
}

// Tests the rights fixed when the handle was opened. It reports by throwing, so it has to run
// inside a guard body, which turns the error into the API's failure result.
void needAdminister(const PrinterHandle& h) {
    if (!(h.access & PRINTER_ACCESS_ADMINISTER))
        throw SpoolError{ERROR_ACCESS_DENIED};
}

// Accepts 1 to 220 UTF-16 units. A comma would break the "name,winspool,port" entries: "Office,
// upstairs" would be read back as "Office". A backslash would make the name look like a
// "\\SERVER\SHARE" connection.
bool validPrinterName(std::u16string_view name) {
    if (name.empty() || name.size() > 220)
        return false;
    return name.find_first_of(u",\\!") == std::u16string_view::npos;
}

// Each port must either have a valid form or be a known TCP port, and the list may not be empty.
// Accepted ports are also recorded in sp_ports, so this check writes and belongs in a transaction
// opened for changes.
void checkPorts(Database& db, std::u16string_view ports) {
    auto list = splitPorts(ports);
    if (list.empty())
        throw SpoolError{ERROR_UNKNOWN_PORT};
    for (const auto& p : list) {
        if (!validPortName(p) && !findTcpPort(db, p))
            throw SpoolError{ERROR_UNKNOWN_PORT};
        // OR IGNORE leaves a port that is already recorded as it is, including its description, so
        // the same port can be named by many printers.
        Statement s(db.handle(), "INSERT OR IGNORE INTO sp_ports(name, fold, description) VALUES(?,?,?)");
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test: "TCP:x" matches and "LPT1:" does not.
        const char* description = p.rfind(u"TCP:", 0) == 0 ? "Standard TCP/IP Port" : "Local Port";
        s.bind(1, p).bind(2, vkr::systemdb::fold(p)).bind(3, std::string_view(description)).run();
    }
}

// Compares folded names, so the driver is found whatever form of its name the caller used. It runs
// in the caller's transaction, together with the write that relies on the driver being there.
void checkDriver(Database& db, std::u16string_view driver) {
    Statement s(db.handle(), "SELECT 1 FROM sp_drivers WHERE fold=?");
    s.bind(1, vkr::systemdb::fold(driver));
    if (!s.step())
        throw SpoolError{ERROR_UNKNOWN_PRINTER_DRIVER};
}

// Gives the name with its leading backslashes, for example "\\PC1" for PC1, the form in which
// callers pass a server name.
std::u16string computer() {
    return u"\\\\" + vkr::toUtf16(vkr::machine::computerName());
}

// No row and a NULL column both give nullopt. For level 2 fillPrinter then falls back to the
// printer's own settings, and for level 9 it reports a null pointer.
std::optional<std::vector<uint8_t>> userDevmode(Database& db, int64_t printer) {
    Statement s(db.handle(), "SELECT devmode FROM sp_user_devmodes WHERE printer=? AND user=?");
    s.bind(1, printer).bind(2, userName());
    if (s.step() && !s.isNull(0))
        return s.blob(0);
    return std::nullopt;
}

LPDEVMODEW devmodeBlock(Packer& p, const std::vector<uint8_t>& dm) {
    return reinterpret_cast<LPDEVMODEW>(p.block(dm));
}

// Fills one record of the given level.
void fillPrinter(DWORD level, BYTE* record, size_t index, Packer& p, const PrinterRow& r,
                 const std::vector<uint8_t>* user) {
    (void)index;
    // This runs twice for each record, first to measure and then to write. Strings and blocks must
    // go through the packer in both passes, or the size given to the caller would not match what
    // is written.
    switch (level) {
    case 1: {
        auto& i = *reinterpret_cast<PRINTER_INFO_1W*>(record);
        i.Flags = PRINTER_ENUM_ICON8;
        // Joins three fields with commas even when one is empty: name "Laser", driver "PCL" and no
        // location give "Laser,PCL,".
        i.pDescription = p.str(r.name + u"," + r.driver + u"," + r.location);
        i.pName = p.str(r.name);
        i.pComment = p.str(r.comment);
        break;
    }
    case 2: {
        auto& i = *reinterpret_cast<PRINTER_INFO_2W*>(record);
        i.pServerName = nullptr;
        i.pPrinterName = p.str(r.name);
        i.pShareName = p.str(r.shareName);
        i.pPortName = p.str(r.ports);
        i.pDriverName = p.str(r.driver);
        i.pComment = p.str(r.comment);
        i.pLocation = p.str(r.location);
        // As on Windows, the user's own default settings where the user has stored some.
        i.pDevMode = devmodeBlock(p, user ? *user : r.devmode);
        i.pSepFile = p.str(r.sepFile);
        i.pPrintProcessor = p.str(r.printProcessor);
        i.pDatatype = p.str(r.datatype);
        i.pParameters = p.str(r.parameters);
        i.pSecurityDescriptor = nullptr;
        i.Attributes = r.attributes;
        i.Priority = r.priority;
        i.DefaultPriority = r.defaultPriority;
        i.StartTime = r.startTime;
        i.UntilTime = r.untilTime;
        i.Status = r.status;
        i.cJobs = r.jobs;
        i.AveragePPM = 0;
        break;
    }
    case 4: {
        auto& i = *reinterpret_cast<PRINTER_INFO_4W*>(record);
        i.pPrinterName = p.str(r.name);
        i.pServerName = nullptr;
        i.Attributes = r.attributes;
        break;
    }
    case 5: {
        auto& i = *reinterpret_cast<PRINTER_INFO_5W*>(record);
        i.pPrinterName = p.str(r.name);
        i.pPortName = p.str(r.ports);
        i.Attributes = r.attributes;
        // Both timeouts are in milliseconds and match the ",15,45" in seconds that
        // writeDeviceEntries puts in the PrinterPorts entry. Change the two places together.
        i.DeviceNotSelectedTimeout = 15000;
        i.TransmissionRetryTimeout = 45000;
        break;
    }
    case 8:
        // Level 8 is the printer-wide default, so the user's own settings are deliberately not
        // consulted here, unlike in level 2.
        reinterpret_cast<PRINTER_INFO_8W*>(record)->pDevMode = devmodeBlock(p, r.devmode);
        break;
    case 9:
        // A null pointer tells the caller that the user has stored no settings; the printer's
        // default is not substituted.
        reinterpret_cast<PRINTER_INFO_9W*>(record)->pDevMode = user ? devmodeBlock(p, *user) : nullptr;
        break;
    default:
        throw SpoolError{ERROR_INVALID_LEVEL};
    }
}

// Must know the same levels as fillPrinter. packPrinters calls it first, so an unknown level fails
// before anything is measured or written.
size_t recordSize(DWORD level) {
    switch (level) {
    case 1:
        return sizeof(PRINTER_INFO_1W);
    case 2:
        return sizeof(PRINTER_INFO_2W);
    case 4:
        return sizeof(PRINTER_INFO_4W);
    case 5:
        return sizeof(PRINTER_INFO_5W);
    case 8:
        return sizeof(PRINTER_INFO_8W);
    case 9:
        return sizeof(PRINTER_INFO_9W);
    default:
        throw SpoolError{ERROR_INVALID_LEVEL};
    }
}

// Packs printer records of any level (their sizes differ, so records are laid out by hand).
void packPrinters(DWORD level, const std::vector<PrinterRow>& rows,
                  const std::vector<std::optional<std::vector<uint8_t>>>& users, LPBYTE out, DWORD cbBuf,
                  LPDWORD pcbNeeded) {
    // Record i starts at i * size in the caller's buffer. The strings and devmodes they point to
    // must lie behind the last record, which is why both packers are told size * rows.size().
    size_t size = recordSize(level);
    auto run = [&](Packer& p, BYTE* base) {
        // The measuring pass has no buffer, so its records land here and are overwritten in turn;
        // nothing reads them. PRINTER_INFO_2W is the largest of the supported records. A new level
        // with a larger one would need more room.
        alignas(8) BYTE scratch[sizeof(PRINTER_INFO_2W)];
        for (size_t i = 0; i < rows.size(); ++i) {
            BYTE* record = base ? base + i * size : scratch;
            // The users list may be shorter than rows: EnumPrintersW fills it for level 2 alone. A
            // missing or empty entry means no user settings.
            const std::vector<uint8_t>* user = users.size() > i && users[i] ? &*users[i] : nullptr;
            fillPrinter(level, record, i, p, rows[i], user);
        }
    };
    // The first pass has a null buffer and a capacity of 0, and serves to learn the total size.
    Packer measure(nullptr, 0, size * rows.size());
    run(measure, nullptr);
    // Set before the buffer is checked, so that a caller with too small a buffer learns the size
    // to allocate. With no rows it is 0 and the call succeeds even without a buffer.
    if (pcbNeeded)
        *pcbNeeded = static_cast<DWORD>(rows.empty() ? 0 : measure.used());
    if (rows.empty())
        return;
    if (!out || cbBuf < measure.used())
        throw SpoolError{ERROR_INSUFFICIENT_BUFFER};
    // Clears the padding and any field fillPrinter does not set. Just the bytes in use are
    // touched, not the rest of the caller's buffer.
    std::memset(out, 0, measure.used());
    Packer pack(out, cbBuf, size * rows.size());
    run(pack, out);
}

// Returns an empty string for any failure: no key, no value, another type than REG_SZ, or text
// that does not fit in 512 units. Callers treat that as having no default printer. RegGetValueW
// ensures the terminator that the string constructor needs.
std::u16string defaultDevice() {
    WCHAR buf[512];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_CURRENT_USER, kWindowsKey, u"Device", RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS)
        return {};
    return std::u16string(buf);
}

// An empty device clears the default; otherwise the text is stored as given, so callers build it
// with deviceEntry. The registry value is the one defaultDevice reads back.
void writeDefaultDevice(std::u16string_view device) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kWindowsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        throw SpoolError{ERROR_CANTWRITE};
    LSTATUS rc;
    if (device.empty()) {
        // Clearing a default that is not set counts as success, so the call can be repeated.
        rc = RegDeleteValueW(key, u"Device");
        if (rc == ERROR_FILE_NOT_FOUND)
            rc = ERROR_SUCCESS;
    } else {
        std::u16string text(device);
        // The registry counts bytes and expects the terminator to be included: "A,winspool,LPT1:"
        // has 16 units, so 34 bytes are written.
        rc = RegSetValueExW(key, u"Device", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * 2));
    }
    // Closed before the result is checked, because the throw below would otherwise leak the key.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        throw SpoolError{static_cast<DWORD>(rc)};
    // Older callers read the default printer from the "device" entry of win.ini.
    if (WriteProfileStringW) {
        std::u16string line(device);
        // A null string removes the entry from win.ini, in step with the deleted registry value.
        // The result is ignored, as the registry write has already succeeded.
        WriteProfileStringW(u"windows", u"device", device.empty() ? nullptr : line.c_str());
    }
}

// Names just the first port, since the entry has room for one. A printer without ports gives
// "name,winspool,".
std::u16string deviceEntry(const PrinterRow& r) {
    auto ports = splitPorts(r.ports);
    return r.name + u",winspool," + (ports.empty() ? std::u16string() : ports.front());
}

// The user's Devices and PrinterPorts entries ("winspool,<port>"), which older code reads to find a
// printer's port. Failures here do not undo the printer's change.
void writeDeviceEntries(const std::u16string& name, const std::u16string& ports) {
    static const char16_t* const kKeys[] = {u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Devices",
                                            u"Software\\Microsoft\\Windows NT\\CurrentVersion\\PrinterPorts"};
    auto list = splitPorts(ports);
    std::u16string port = list.empty() ? std::u16string() : list.front();
    // Index 0 is Devices and index 1 is PrinterPorts, and the order matters below. If one key
    // cannot be opened, the other is still handled.
    for (int i = 0; i < 2; ++i) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kKeys[i], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            continue;
        // An empty port list means removal. This is how renaming and deleting take the old entries
        // away.
        if (ports.empty()) {
            RegDeleteValueW(key, name.c_str());
        } else {
            // For LPT1: the Devices entry reads "winspool,LPT1:" and the PrinterPorts entry
            // "winspool,LPT1:,15,45", with the two timeouts added.
            std::u16string text = u"winspool," + port + (i == 1 ? u",15,45" : u"");
            RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * 2));
        }
        RegCloseKey(key);
    }
}

} // namespace

// Rights are settled here once; later calls test the bits kept in the handle. The out handle is
// cleared first and set last, so a failed open leaves it null.
VKR_API BOOL OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) {
    if (!phPrinter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phPrinter = nullptr;
    return guard([&] {
        auto h = std::make_shared<PrinterHandle>();
        h->access =
            effectiveAccess(pDefault && pDefault->DesiredAccess ? pDefault->DesiredAccess : kDefaultAccess);
        // A machine whose user is no administrator (setting "user_admin" 0) refuses administering.
        if ((h->access & PRINTER_ACCESS_ADMINISTER) && vkr::machine::setting("user_admin", "1") == "0")
            throw SpoolError{ERROR_ACCESS_DENIED};
        if (pDefault && pDefault->pDevMode)
            h->devmode = copyDevmode(pDefault->pDevMode);
        if (pDefault && pDefault->pDatatype)
            h->datatype = pDefault->pDatatype;
        std::u16string name(vkr::view(pPrinterName));
        // The local server: no name, or this computer's own name.
        if (!name.empty() && !vkr::equalsNoCase(name, computer())) {
            // The first argument is false for blocks that just read, and true throughout this code
            // for those that change the database.
            vkr::systemdb::transaction(false, [&](Database& db) {
                auto row = findPrinter(db, name);
                if (!row)
                    throw SpoolError{ERROR_INVALID_PRINTER_NAME};
                // The handle keeps the row's id, not its name. A rename through SetPrinterW
                // updates the row in place and leaves the id as it was. For the local server this
                // field keeps its initial value.
                h->printer = row->id;
            });
        }
        *phPrinter = insertHandle(h);
    });
}

// New defaults for the jobs an open handle starts: GDI gives the DC's DEVMODE to its job this way.
VKR_API BOOL ResetPrinterW(HANDLE hPrinter, LPPRINTER_DEFAULTSW pDefault) {
    // Replaces just the settings that are given, and a null field keeps the earlier one.
    // DesiredAccess is not looked at, so a handle cannot gain rights this way. A null pDefault
    // succeeds and changes nothing.
    return guard([&] {
        auto h = handleFor(hPrinter);
        if (!h)
            throw SpoolError{ERROR_INVALID_HANDLE};
        if (!pDefault)
            return;
        if (pDefault->pDevMode)
            h->devmode = copyDevmode(pDefault->pDevMode);
        if (pDefault->pDatatype)
            h->datatype = pDefault->pDatatype;
    });
}

VKR_API BOOL OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault) {
    std::u16string name = pPrinterName ? vkr::ansiToWide(pPrinterName) : std::u16string();
    std::u16string datatype = pDefault && pDefault->pDatatype ? vkr::ansiToWide(pDefault->pDatatype) : u"";
    PRINTER_DEFAULTSW wide{};
    if (pDefault) {
        // Null must stay null, since OpenPrinterW takes it to mean that no datatype was given. The
        // converted text lives in a local string that outlasts the call below.
        wide.pDatatype = pDefault->pDatatype ? datatype.data() : nullptr;
        wide.pDevMode = pDefault->pDevMode;
        wide.DesiredAccess = pDefault->DesiredAccess;
    }
    return OpenPrinterW(pPrinterName ? name.data() : nullptr, phPrinter, pDefault ? &wide : nullptr);
}

VKR_API BOOL ClosePrinter(HANDLE hPrinter) {
    auto h = handleFor(hPrinter);
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A document left open is ended, so that its bytes are not lost.
    if (h->job)
        EndDocPrinter(hPrinter);
    // Comes after EndDocPrinter, which is given the same handle and needs it to be still
    // registered. The handle goes away whether or not ending the document succeeded.
    removeHandle(hPrinter);
    return TRUE;
}

VKR_API BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
    return guard([&] {
        auto h = handleFor(hPrinter);
        if (!h)
            throw SpoolError{ERROR_INVALID_HANDLE};
        if (!pcbNeeded)
            throw SpoolError{ERROR_INVALID_PARAMETER};
        PrinterRow row;
        std::optional<std::vector<uint8_t>> user;
        // The row and the user's settings are copied out here, and packing happens after the
        // transaction has ended.
        vkr::systemdb::transaction(false, [&](Database& db) {
            row = printerOf(db, *h);
            // These are the two levels of fillPrinter that use the user's settings; for the others
            // the query is spared.
            if (Level == 9 || Level == 2)
                user = userDevmode(db, row.id);
        });
        packPrinters(Level, {row}, {user}, pPrinter, cbBuf, pcbNeeded);
    });
}

VKR_API BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
    // These variables carry results out of the transaction, so that registry entries, events and
    // despooling follow once the change is stored. newName stays empty for levels 0 and 9, which
    // turns the name and attribute steps off.
    int64_t resumed = 0;
    std::u16string oldName, newName, newPorts, driverName;
    DWORD oldAttributes = 0, newAttributes = 0;
    BOOL ok = guard([&] {
        auto h = handleFor(hPrinter);
        if (!h)
            throw SpoolError{ERROR_INVALID_HANDLE};
        vkr::systemdb::transaction(true, [&](Database& db) {
            PrinterRow row = printerOf(db, *h);
            // Level 0 carries a command instead of a record. Its branch writes the status column
            // alone and returns, so the large UPDATE further down is not reached.
            if (Level == 0) {
                needAdminister(*h);
                switch (Command) {
                case PRINTER_CONTROL_PAUSE:
                    row.status |= PRINTER_STATUS_PAUSED;
                    break;
                case PRINTER_CONTROL_RESUME:
                    row.status &= ~static_cast<DWORD>(PRINTER_STATUS_PAUSED);
                    resumed = row.id;
                    break;
                // The spool files go first, because the job rows hold their names. The error code
                // form of remove lets the loop continue when a file is already gone. The status is
                // written back unchanged.
                case PRINTER_CONTROL_PURGE: {
                    for (const auto& job : jobsOf(db, row.id)) {
                        std::error_code ec;
                        std::filesystem::remove(vkr::toUtf8(job.spoolFile), ec);
                    }
                    Statement(db.handle(), "DELETE FROM sp_jobs WHERE printer=?").bind(1, row.id).run();
                    break;
                }
                case PRINTER_CONTROL_SET_STATUS:
                    if (!pPrinter)
                        throw SpoolError{ERROR_INVALID_PARAMETER};
                    // Here pPrinter points to a bare DWORD, not to a record. It replaces the whole
                    // status, so a pause is lifted unless the new value includes
                    // PRINTER_STATUS_PAUSED.
                    row.status = *reinterpret_cast<DWORD*>(pPrinter);
                    break;
                default:
                    throw SpoolError{ERROR_INVALID_PRINTER_COMMAND};
                }
                Statement(db.handle(), "UPDATE sp_printers SET status=? WHERE id=?")
                    .bind(1, static_cast<int64_t>(row.status))
                    .bind(2, row.id)
                    .run();
                return;
            }
            // Commands belong to level 0; with a record, Command has to be 0.
            if (!pPrinter || Command)
                throw SpoolError{ERROR_INVALID_PARAMETER};
            oldName = row.name;
            oldAttributes = row.attributes;
            if (Level == 9) {
                // The user's own default needs no administration right.
                auto* info = reinterpret_cast<PRINTER_INFO_9W*>(pPrinter);
                // A null devmode forgets the user's settings: level 9 then reads back as null, and
                // level 2 shows the printer's own defaults again.
                if (!info->pDevMode) {
                    Statement(db.handle(), "DELETE FROM sp_user_devmodes WHERE printer=? AND user=?")
                        .bind(1, row.id)
                        .bind(2, userName())
                        .run();
                    return;
                }
                auto dm = copyDevmode(info->pDevMode);
                Statement s(db.handle(),
                            "INSERT OR REPLACE INTO sp_user_devmodes(printer, user, devmode) VALUES(?,?,?)");
                s.bind(1, row.id).bind(2, userName()).bindBlob(3, dm.data(), dm.size()).run();
                return;
            }
            // Everything from here on changes the printer for all users. The level 9 branch has
            // already returned, which is what lets it skip this check.
            needAdminister(*h);
            if (Level == 8) {
                auto* info = reinterpret_cast<PRINTER_INFO_8W*>(pPrinter);
                if (!info->pDevMode)
                    throw SpoolError{ERROR_INVALID_PARAMETER};
                row.devmode = copyDevmode(info->pDevMode);
            } else if (Level == 2) {
                auto* i = reinterpret_cast<PRINTER_INFO_2W*>(pPrinter);
                // In level 2 a null string keeps the present value.
                std::u16string name = i->pPrinterName ? std::u16string(i->pPrinterName) : row.name;
                // A connection keeps its "\\SERVER\SHARE" name; no queue may take one.
                if (!vkr::equalsNoCase(name, row.name) && !validPrinterName(name))
                    throw SpoolError{ERROR_INVALID_PRINTER_NAME};
                // The comparison with the present name comes first, because a change of case
                // alone, such as "laser" to "Laser", could otherwise find this same printer and be
                // refused as a duplicate.
                if (!vkr::equalsNoCase(name, row.name) && findPrinter(db, name))
                    throw SpoolError{ERROR_PRINTER_ALREADY_EXISTS};
                std::u16string driver = i->pDriverName ? std::u16string(i->pDriverName) : row.driver;
                std::u16string ports = i->pPortName ? std::u16string(i->pPortName) : row.ports;
                // The driver and ports are checked before any field of the row is changed, and
                // both checks also run when the values are the present ones.
                checkDriver(db, driver);
                checkPorts(db, ports);
                row.name = name;
                row.driver = driver;
                row.ports = ports;
                // Null keeps the field, while an empty string clears it: a comment of "" removes
                // the old one.
                auto take = [](LPWSTR in, std::u16string& field) {
                    if (in)
                        field = in;
                };
                take(i->pShareName, row.shareName);
                take(i->pComment, row.comment);
                take(i->pLocation, row.location);
                take(i->pSepFile, row.sepFile);
                take(i->pPrintProcessor, row.printProcessor);
                take(i->pDatatype, row.datatype);
                take(i->pParameters, row.parameters);
                // Numbers have no "not given" form, so these five fields are taken as they are,
                // zeros included. Callers should start from what GetPrinterW returned. The
                // record's Status field is ignored; level 0 sets that.
                row.attributes = i->Attributes;
                row.priority = i->Priority;
                row.defaultPriority = i->DefaultPriority;
                row.startTime = i->StartTime;
                row.untilTime = i->UntilTime;
                if (i->pDevMode)
                    row.devmode = copyDevmode(i->pDevMode);
            } else if (Level == 5) {
                // Just the port and the attributes are used. The name and the two timeouts in the
                // record are not stored, and GetPrinterW reports fixed timeouts.
                auto* i = reinterpret_cast<PRINTER_INFO_5W*>(pPrinter);
                if (i->pPortName) {
                    checkPorts(db, i->pPortName);
                    row.ports = i->pPortName;
                }
                row.attributes = i->Attributes;
            } else {
                throw SpoolError{ERROR_INVALID_LEVEL};
            }
            // Levels 2, 5 and 8 share this statement, which writes back unchanged what they did
            // not touch. The status column is left out, so a paused printer stays paused.
            Statement s(db.handle(),
                        "UPDATE sp_printers SET name=?, fold=?, share_name=?, ports=?, driver=?, comment=?, "
                        "location=?, "
                        "sep_file=?, print_processor=?, datatype=?, parameters=?, attributes=?, priority=?, "
                        "default_priority=?, start_time=?, until_time=?, devmode=? WHERE id=?");
            // The folded name is written with the name; the two must change together.
            s.bind(1, row.name)
                .bind(2, vkr::systemdb::fold(row.name))
                .bind(3, row.shareName)
                .bind(4, row.ports);
            s.bind(5, row.driver).bind(6, row.comment).bind(7, row.location).bind(8, row.sepFile);
            s.bind(9, row.printProcessor).bind(10, row.datatype).bind(11, row.parameters);
            s.bind(12, static_cast<int64_t>(row.attributes)).bind(13, static_cast<int64_t>(row.priority));
            s.bind(14, static_cast<int64_t>(row.defaultPriority))
                .bind(15, static_cast<int64_t>(row.startTime));
            s.bind(16, static_cast<int64_t>(row.untilTime));
            // No settings are stored as NULL rather than as an empty blob, as in AddPrinterW.
            if (row.devmode.empty())
                s.bindNull(17);
            else
                s.bindBlob(17, row.devmode.data(), row.devmode.size());
            s.bind(18, row.id).run();
            newName = row.name;
            newPorts = row.ports;
            newAttributes = row.attributes;
            driverName = row.driver;
            // A printer brought back online sends what it holds.
            if (!(row.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE))
                resumed = row.id;
            // Called after the row is updated and within the same transaction, so it works from
            // the new values.
            refreshRegistryViews(db);
        });
    });
    // For a rename the old entries are removed before the new ones are written. A change of case
    // skips the removal, because registry value names ignore case and the same value is simply
    // overwritten.
    if (ok && !newName.empty()) {
        if (!vkr::equalsNoCase(oldName, newName))
            writeDeviceEntries(oldName, {});
        writeDeviceEntries(newName, newPorts);
    }
    if (ok && !newName.empty() && oldAttributes != newAttributes)
        events::attributesChanged(newName, driverName, oldAttributes, newAttributes);
    // Set by PRINTER_CONTROL_RESUME, and also by any level 2, 5 or 8 change that leaves the
    // printer not offline. It can therefore run for a printer that was not stopped before.
    if (ok && resumed)
        despoolReady(resumed);
    return ok;
}

VKR_API BOOL EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                           LPDWORD pcbNeeded, LPDWORD pcReturned) {
    if (!pcbNeeded || !pcReturned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pcReturned = 0;
    return guard([&] {
        // Levels 8 and 9 are known to packPrinters but are served by GetPrinterW alone, so they
        // are refused here.
        if (Level != 1 && Level != 2 && Level != 4 && Level != 5)
            throw SpoolError{ERROR_INVALID_LEVEL};
        std::vector<PrinterRow> rows;
        std::vector<std::optional<std::vector<uint8_t>>> users;
        vkr::systemdb::transaction(false, [&](Database& db) {
            auto all = allPrinters(db);
            // PRINTER_ENUM_DEFAULT takes precedence: the other flags and the server name are then
            // not looked at. With no default set, or one that names no existing printer, the call
            // succeeds with zero records.
            if (Flags & PRINTER_ENUM_DEFAULT) {
                std::u16string device = defaultDevice();
                // Without a comma find gives npos, and substr then returns the whole text as the
                // name.
                std::u16string name = device.substr(0, device.find(u','));
                for (auto& r : all)
                    if (!name.empty() && vkr::equalsNoCase(r.name, name))
                        rows.push_back(r);
            } else {
                // A named server other than this computer has no printers here.
                if ((Flags & PRINTER_ENUM_NAME) && Name && *Name &&
                    !vkr::equalsNoCase(vkr::view(Name), computer()))
                    throw SpoolError{ERROR_INVALID_NAME};
                // Asking by name counts as asking for local printers, since this computer is the
                // one server accepted.
                bool local = Flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME);
                bool connections = Flags & PRINTER_ENUM_CONNECTIONS;
                for (auto& r : all) {
                    bool network = r.attributes & PRINTER_ATTRIBUTE_NETWORK;
                    // A single test joins the conditions, so a printer matching several flags is
                    // listed once: a shared local queue gives one record for LOCAL with SHARED.
                    // SHARED alone still finds it.
                    if ((network && connections) || (!network && local) ||
                        ((Flags & PRINTER_ENUM_SHARED) && (r.attributes & PRINTER_ATTRIBUTE_SHARED)))
                        rows.push_back(r);
                }
            }
            if (Level == 2)
                for (const auto& r : rows)
                    users.push_back(userDevmode(db, r.id));
        });
        // Throws when the buffer is too small, so pcReturned stays 0 while pcbNeeded already holds
        // the size.
        packPrinters(Level, rows, users, pPrinterEnum, cbBuf, pcbNeeded);
        *pcReturned = static_cast<DWORD>(rows.size());
    });
}

// The guard's own result is dropped: result is set in the last step, so null means failure and the
// last error tells why.
VKR_API HANDLE AddPrinterW(LPWSTR pName, DWORD Level, LPBYTE pPrinter) {
    HANDLE result = nullptr;
    guard([&] {
        if (pName && *pName && !vkr::equalsNoCase(vkr::view(pName), computer()))
            throw SpoolError{ERROR_INVALID_NAME};
        if (Level != 2)
            throw SpoolError{ERROR_INVALID_LEVEL};
        if (!pPrinter)
            throw SpoolError{ERROR_INVALID_PARAMETER};
        auto* i = reinterpret_cast<PRINTER_INFO_2W*>(pPrinter);
        std::u16string name(vkr::view(i->pPrinterName));
        if (!validPrinterName(name))
            throw SpoolError{ERROR_INVALID_PRINTER_NAME};
        std::vector<uint8_t> dm = i->pDevMode ? copyDevmode(i->pDevMode) : std::vector<uint8_t>();
        int64_t id = 0;
        // The duplicate check, the driver and port checks and the insert share one transaction, so
        // nothing can take the name between the check and the insert.
        vkr::systemdb::transaction(true, [&](Database& db) {
            if (findPrinter(db, name))
                throw SpoolError{ERROR_PRINTER_ALREADY_EXISTS};
            checkDriver(db, vkr::view(i->pDriverName));
            checkPorts(db, vkr::view(i->pPortName));
            Statement s(
                db.handle(),
                "INSERT INTO sp_printers(name, fold, share_name, ports, driver, comment, location, sep_file, "
                "print_processor, datatype, parameters, attributes, priority, default_priority, start_time, "
                "until_time, status, devmode) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,0,?)");
            s.bind(1, name).bind(2, vkr::systemdb::fold(name)).bind(3, vkr::view(i->pShareName));
            s.bind(4, vkr::view(i->pPortName))
                .bind(5, vkr::view(i->pDriverName))
                .bind(6, vkr::view(i->pComment));
            s.bind(7, vkr::view(i->pLocation)).bind(8, vkr::view(i->pSepFile));
            // Null and empty both select the default, here "winprint" and below "RAW". A priority
            // of 0 likewise becomes 1.
            s.bind(9, i->pPrintProcessor && *i->pPrintProcessor ? vkr::view(i->pPrintProcessor)
                                                                : std::u16string_view(u"winprint"));
            s.bind(10, i->pDatatype && *i->pDatatype ? vkr::view(i->pDatatype) : std::u16string_view(u"RAW"));
            s.bind(11, vkr::view(i->pParameters));
            s.bind(12, static_cast<int64_t>(i->Attributes))
                .bind(13, static_cast<int64_t>(i->Priority ? i->Priority : 1));
            s.bind(14, static_cast<int64_t>(i->DefaultPriority)).bind(15, static_cast<int64_t>(i->StartTime));
            s.bind(16, static_cast<int64_t>(i->UntilTime));
            if (dm.empty())
                s.bindNull(17);
            else
                s.bindBlob(17, dm.data(), dm.size());
            s.run();
            // Read straight after the insert, before another statement can change the last id. The
            // cleanup below and the new handle both depend on it.
            id = db.lastInsertId();
            refreshRegistryViews(db);
        });
        // The device entries come first: the driver's initialisation may make the queue the user's
        // default, which reads them. A refusal takes the queue and its entries away again.
        writeDeviceEntries(name, std::u16string(vkr::view(i->pPortName)));
        if (!events::printerAdded(name, vkr::view(i->pDriverName), !dm.empty())) {
            // Saved first, because the registry and database calls of the cleanup may overwrite
            // the last error that the caller should see.
            DWORD error = GetLastError();
            writeDeviceEntries(name, {});
            // The insert was committed before the driver was called, so it has to be undone by a
            // second transaction. Rows that refer to the printer go before the printer's own row.
            vkr::systemdb::transaction(true, [&](Database& db) {
                for (const char* sql :
                     {"DELETE FROM sp_printer_data WHERE printer=?",
                      "DELETE FROM sp_user_devmodes WHERE printer=?", "DELETE FROM sp_printers WHERE id=?"})
                    Statement(db.handle(), sql).bind(1, id).run();
                refreshRegistryViews(db);
            });
            throw SpoolError{error};
        }
        auto h = std::make_shared<PrinterHandle>();
        h->printer = id;
        h->access = effectiveAccess(PRINTER_ALL_ACCESS);
        result = insertHandle(h);
    });
    return result;
}

namespace {

// "\\SERVER\SHARE" with a server other than this computer and a share that could name a queue.
bool validConnectionName(std::u16string_view name) {
    // The shortest valid name, "\\A\B", has 5 units.
    if (name.size() < 5 || name.substr(0, 2) != u"\\\\")
        return false;
    // The search starts behind the leading backslashes. Finding one at position 2 means that the
    // server part is empty, as in "\\\Share".
    const size_t slash = name.find(u'\\', 2);
    if (slash == std::u16string_view::npos || slash == 2)
        return false;
    const std::u16string_view server = name.substr(2, slash - 2);
    if (server.find_first_of(u",!/ ") != std::u16string_view::npos ||
        vkr::equalsNoCase(name.substr(0, slash), computer()))
        return false;
    // The share follows the rules for queue names, so a further backslash is refused: "\\SRV\A\B"
    // is not a connection.
    return validPrinterName(name.substr(slash + 1));
}

} // namespace

VKR_API BOOL AddPrinterConnectionW(LPWSTR pName) {
    return guard([&] {
        const std::u16string name(vkr::view(pName));
        if (!validConnectionName(name))
            throw SpoolError{ERROR_INVALID_PRINTER_NAME};
        vkr::systemdb::transaction(true, [&](Database& db) {
            // Connecting twice succeeds without a second row. A printer of that name that is not a
            // connection is an error instead.
            if (auto row = findPrinter(db, name)) {
                if (!(row->attributes & PRINTER_ATTRIBUTE_NETWORK))
                    throw SpoolError{ERROR_PRINTER_ALREADY_EXISTS};
                return; // connected already
            }
            // A connection is a printer row with empty driver and ports, marked by the network
            // attribute. EnumPrintersW and DeletePrinterConnectionW tell it from a local queue by
            // that attribute.
            Statement s(db.handle(),
                        "INSERT INTO sp_printers(name, fold, share_name, ports, driver, comment, location, sep_file, "
                        "print_processor, datatype, parameters, attributes, priority, default_priority, start_time, "
                        "until_time, status, devmode) VALUES(?,?,?,'','','','','','winprint','RAW','',?,1,0,0,0,0,NULL)");
            // The share name is what follows the backslash after the server: in "\\SRV\Laser" that
            // backslash is at index 5, which leaves "Laser".
            s.bind(1, name).bind(2, vkr::systemdb::fold(name)).bind(3, name.substr(name.find(u'\\', 2) + 1));
            s.bind(4, static_cast<int64_t>(PRINTER_ATTRIBUTE_NETWORK)).run();
            refreshRegistryViews(db);
        });
    });
}

VKR_API BOOL DeletePrinterConnectionW(LPWSTR pName) {
    return guard([&] {
        const std::u16string name(vkr::view(pName));
        vkr::systemdb::transaction(true, [&](Database& db) {
            auto row = findPrinter(db, name);
            // A local queue is refused here; it has to go through DeletePrinter, which checks the
            // rights of a handle.
            if (!row || !(row->attributes & PRINTER_ATTRIBUTE_NETWORK))
                throw SpoolError{ERROR_INVALID_PRINTER_NAME};
            // Has to precede the deletes, because the job rows name the spool files.
            removeQueueFiles(db, row->id);
            for (const char* sql :
                 {"DELETE FROM sp_jobs WHERE printer=?", "DELETE FROM sp_printer_data WHERE printer=?",
                  "DELETE FROM sp_user_devmodes WHERE printer=?", "DELETE FROM sp_printers WHERE id=?"})
                Statement(db.handle(), sql).bind(1, row->id).run();
            refreshRegistryViews(db);
        });
        writeDeviceEntries(name, {});
    });
}

VKR_API BOOL DeletePrinter(HANDLE hPrinter) {
    return guard([&] {
        auto h = handleFor(hPrinter);
        if (!h)
            throw SpoolError{ERROR_INVALID_HANDLE};
        // Either right is enough, so a handle opened with DELETE alone may remove the printer.
        if (!(h->access & (PRINTER_ACCESS_ADMINISTER | DELETE)))
            throw SpoolError{ERROR_ACCESS_DENIED};
        PrinterRow doomed;
        // Read in a transaction of its own, so that the driver is told while the queue still
        // exists and no transaction is open.
        vkr::systemdb::transaction(false, [&](Database& db) { doomed = printerOf(db, *h); });
        events::printerDeleting(doomed.name, doomed.driver);
        std::u16string name;
        vkr::systemdb::transaction(true, [&](Database& db) {
            // Read again, since the printer may have been changed or renamed while the event ran.
            // The registry cleanup below uses this newer name. The handle itself stays registered
            // until ClosePrinter.
            PrinterRow row = printerOf(db, *h);
            name = row.name;
            removeQueueFiles(db, row.id);
            for (const char* sql :
                 {"DELETE FROM sp_jobs WHERE printer=?", "DELETE FROM sp_printer_data WHERE printer=?",
                  "DELETE FROM sp_user_devmodes WHERE printer=?", "DELETE FROM sp_printers WHERE id=?"})
                Statement(db.handle(), sql).bind(1, row.id).run();
            refreshRegistryViews(db);
        });
        writeDeviceEntries(name, {});
        std::u16string device = defaultDevice();
        // The default is cleared if it named this printer, and no other printer takes its place.
        // GetDefaultPrinterW then fails with ERROR_FILE_NOT_FOUND.
        if (!device.empty() && vkr::equalsNoCase(device.substr(0, device.find(u',')), name))
            writeDefaultDevice({});
    });
}

VKR_API BOOL GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer) {
    if (!pcchBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return guard([&] {
        std::u16string device = defaultDevice();
        std::u16string name = device.substr(0, device.find(u','));
        if (name.empty())
            throw SpoolError{ERROR_FILE_NOT_FOUND};
        // Counted in characters with the terminator: "Laser" needs 6, and the copy below moves 12
        // bytes.
        DWORD need = static_cast<DWORD>(name.size() + 1);
        // A null buffer is the way to ask for the size. The count is set before the throw, so the
        // caller can allocate and call again.
        if (!pszBuffer || *pcchBuffer < need) {
            *pcchBuffer = need;
            throw SpoolError{ERROR_INSUFFICIENT_BUFFER};
        }
        std::memcpy(pszBuffer, name.c_str(), need * 2);
        *pcchBuffer = need;
    });
}

VKR_API BOOL SetDefaultPrinterW(LPCWSTR pszPrinter) {
    return guard([&] {
        std::optional<PrinterRow> row;
        vkr::systemdb::transaction(false, [&](Database& db) {
            if (pszPrinter && *pszPrinter) {
                row = findPrinter(db, vkr::view(pszPrinter));
            } else {
                // No name: the first printer becomes the default.
                auto all = allPrinters(db);
                if (!all.empty())
                    row = all.front();
            }
        });
        if (!row)
            throw SpoolError{ERROR_INVALID_PRINTER_NAME};
        // Built from the stored row, so the entry has the printer's own spelling even if the
        // caller's differed in case. With no name given and no printers at all, the call has
        // already failed above.
        writeDefaultDevice(deviceEntry(*row));
    });
}
