// The module table: libraries of the package loaded with dlopen (or read as data files), their export
// tables, reference counts and resource bundles.
#include "module_table.h"
#include "base/lazy_library.h"
#include "system_modules.h"

#include "vkr/export_table.h"
#include "vkr/log.h"
#include "vkr/machine.h"
#include "vkr/resource_bundle.h"
#include "vkr/unicode.h"
#include "vkr/win/codepage.h"
#include "vkr/win/error.h"
#include "vkr/win/modules.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace fs = std::filesystem;

namespace vkr::modules {
namespace {

enum class Kind { Image, DataFile, ImageResource };

struct Module {
    uint32_t id = 0;
    Kind kind = Kind::Image;
    fs::path path; // the host file
    void* dl = nullptr;
    link_map* map = nullptr;
    int refs = 0;
    bool pinned = false;
    bool program = false;
    int system = -1;                 // index of a system module, whose functions are the platform's
    std::shared_ptr<const std::vector<uint8_t>> fileBundle; // data-file loads: the file's bytes, shared
    Bundle bundle;
    const VkrExportEntry* exports = nullptr;
    unsigned exportCount = 0;
    VkrExportWithdrawnProc withdrawn = nullptr;
};

using DllMainProc = BOOL (*)(HINSTANCE, DWORD, LPVOID);

struct Table {
    std::recursive_mutex lock;
    std::map<uint32_t, std::shared_ptr<Module>> byId;
    uint32_t nextId = 2; // 1 is the program
    std::u16string dllDirectory;
    bool dllDirectorySet = false;
};

Table& table() {
    static Table* t = new Table; // outlives every static destructor that might free a library
    return *t;
}

HMODULE handleOf(const Module& m) {
    uintptr_t v = static_cast<uintptr_t>(m.id) << 16;
    if (m.kind == Kind::DataFile)
        v |= 1;
    else if (m.kind == Kind::ImageResource)
        v |= 2;
    return reinterpret_cast<HMODULE>(v);
}

fs::path programPath() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

// A symbol of this very module, not one that dlsym found in a library it depends on.
void* ownSymbol(void* dl, link_map* map, const char* name) {
    void* sym = dlsym(dl, name);
    if (!sym)
        return nullptr;
    Dl_info info;
    void* extra = nullptr;
    if (!dladdr1(sym, &info, &extra, RTLD_DL_LINKMAP) || static_cast<link_map*>(extra) != map)
        return nullptr;
    return sym;
}

void bindImage(Module& m) {
    if (dlinfo(m.dl, RTLD_DI_LINKMAP, &m.map) != 0)
        m.map = nullptr;
    auto* data = static_cast<const uint8_t*>(ownSymbol(m.dl, m.map, "vkr_resource_bundle"));
    auto* size = static_cast<const uint64_t*>(ownSymbol(m.dl, m.map, "vkr_resource_bundle_size"));
    if (data && size && vkr::resources::validBundle(data, static_cast<size_t>(*size)))
        m.bundle = Bundle{data, static_cast<size_t>(*size)};
    else if (data)
        logLine("modules", "ignoring a broken resource bundle in " + m.path.string());
    m.exports = static_cast<const VkrExportEntry*>(ownSymbol(m.dl, m.map, "vkr_export_table"));
    auto* count = static_cast<const unsigned*>(ownSymbol(m.dl, m.map, "vkr_export_count"));
    m.exportCount = m.exports && count ? *count : 0;
    m.withdrawn = reinterpret_cast<VkrExportWithdrawnProc>(ownSymbol(m.dl, m.map, "vkr_export_withdrawn"));
}

std::shared_ptr<Module> programModule() {
    Table& t = table();
    std::lock_guard g(t.lock);
    auto it = t.byId.find(1);
    if (it != t.byId.end())
        return it->second;
    auto m = std::make_shared<Module>();
    m->id = 1;
    m->program = true;
    m->pinned = true;
    m->refs = 1;
    m->path = programPath();
    m->dl = dlopen(nullptr, RTLD_NOW);
    if (m->dl)
        bindImage(*m);
    t.byId[1] = m;
    return m;
}

std::shared_ptr<Module> lookup(HMODULE h) {
    if (!h)
        return programModule();
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    Table& t = table();
    std::lock_guard g(t.lock);
    auto it = t.byId.find(static_cast<uint32_t>(v >> 16));
    if (it == t.byId.end() || (v & 0xFFFF) != (reinterpret_cast<uintptr_t>(handleOf(*it->second)) & 0xFFFF))
        return nullptr;
    return it->second;
}

// A file's identity as std::filesystem::equivalent compares it, taken once for the comparisons with every
// loaded module instead of again for each.
struct FileId {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

FileId fileId(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino};
}

bool sameFile(const fs::path& a, const FileId& b) {
    if (!b.known)
        return false;
    const FileId id = fileId(a);
    return id.known && id.device == b.device && id.inode == b.inode;
}

// The file in folder whose name matches name, exactly or without regard to case.
fs::path findInFolder(const fs::path& folder, const std::u16string& name) {
    std::error_code ec;
    fs::path exact = folder / toUtf8(name);
    if (fs::is_regular_file(exact, ec))
        return exact;
    if (!fs::is_directory(folder, ec))
        return {};
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (equalsNoCase(toUtf16(entry.path().filename().string()), name) && entry.is_regular_file(ec))
            return entry.path();
    }
    return {};
}

// "X.dll" may be built as "X.so", a program "X.exe" as "X"; a bare name means "X.dll".
std::vector<std::u16string> nameForms(std::u16string name) {
    std::vector<std::u16string> forms;
    if (!name.empty() && name.back() == u'.') {
        name.pop_back();
        forms.push_back(name);
        return forms;
    }
    size_t dot = name.rfind(u'.');
    std::u16string ext = dot == std::u16string::npos ? std::u16string() : name.substr(dot);
    if (ext.empty()) {
        forms = {name + u".dll", name + u".so", name};
    } else if (equalsNoCase(ext, u".dll")) {
        forms = {name, name.substr(0, dot) + u".so"};
    } else if (equalsNoCase(ext, u".exe")) {
        forms = {name, name.substr(0, dot)};
    } else {
        forms = {name};
    }
    return forms;
}

std::vector<fs::path> searchFolders(const void* caller) {
    std::vector<fs::path> folders;
    auto add = [&](const fs::path& p) {
        if (p.empty())
            return;
        for (const auto& f : folders)
            if (f == p)
                return;
        folders.push_back(p);
    };
    fs::path program = programPath();
    Dl_info info;
    if (caller && dladdr(caller, &info) && info.dli_fname && info.dli_fname[0] == '/')
        add(fs::path(info.dli_fname).parent_path());
    else if (caller)
        add(program.parent_path());
    add(program.parent_path());
    {
        Table& t = table();
        std::lock_guard g(t.lock);
        if (t.dllDirectorySet && !t.dllDirectory.empty())
            add(machine::hostPath(t.dllDirectory));
    }
    add(machine::hostPath(u"C:\\Windows\\System32"));
    if (const char* env = std::getenv("VKR_MODULE_PATH")) {
        std::string list = env;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            std::string part = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!part.empty())
                add(fs::path(part));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return folders;
}

// The platform library itself, where the functions of the system modules live.
void* platformLibrary() {
    static void* dl = [] {
        Dl_info info;
        if (!dladdr(reinterpret_cast<const void*>(&GetProcAddress), &info) || !info.dli_fname)
            return static_cast<void*>(nullptr);
        return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    }();
    return dl;
}

// System modules are always loaded and never freed; each has one table entry made on first use.
std::shared_ptr<Module> systemModule(int index) {
    Table& t = table();
    std::lock_guard g(t.lock);
    for (auto& [id, m] : t.byId)
        if (m->system == index)
            return m;
    size_t count = 0;
    const SystemModule& sm = systemModules(count)[index];
    auto m = std::make_shared<Module>();
    m->id = t.nextId++;
    m->system = index;
    m->pinned = true;
    m->refs = 1;
    m->path = machine::hostPath(u"C:\\Windows\\System32\\" + toUtf16(std::string(sm.stem) + sm.extension));
    t.byId[m->id] = m;
    return m;
}

bool hasFolder(std::u16string_view name) {
    return name.find(u'\\') != std::u16string_view::npos || name.find(u'/') != std::u16string_view::npos ||
           (name.size() >= 2 && name[1] == u':');
}

fs::path resolve(std::u16string_view name, const void* caller) {
    if (hasFolder(name)) {
        fs::path full = machine::hostPath(name);
        std::u16string file = toUtf16(full.filename().string());
        for (const auto& form : nameForms(file)) {
            fs::path p = findInFolder(full.parent_path(), form);
            if (!p.empty())
                return p;
        }
        return {};
    }
    auto forms = nameForms(std::u16string(name));
    for (const auto& folder : searchFolders(caller))
        for (const auto& form : forms) {
            fs::path p = findInFolder(folder, form);
            if (!p.empty())
                return p;
        }
    return {};
}

bool readAt(int fd, uint64_t offset, void* out, size_t size) {
    auto* p = static_cast<uint8_t*>(out);
    while (size) {
        ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

HMODULE load(LPCWSTR name, DWORD flags, const void* caller) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (int index = systemModuleIndex(view(name)); index >= 0) {
        if (!systemModuleInstalled(index)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        return handleOf(*systemModule(index));
    }
    fs::path path = resolve(view(name), caller);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    Kind kind = (flags & LOAD_LIBRARY_AS_IMAGE_RESOURCE) ? Kind::ImageResource
                : (flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE)) ? Kind::DataFile
                                                                                            : Kind::Image;
    Table& t = table();
    std::lock_guard g(t.lock);
    // A module already loaded as an image also serves data-file requests, as on Windows.
    const FileId wanted = fileId(path);
    for (auto& [id, m] : t.byId) {
        if (m->program || !sameFile(m->path, wanted))
            continue;
        if (m->kind == kind || (m->kind == Kind::Image && kind != Kind::Image)) {
            ++m->refs;
            return handleOf(*m);
        }
    }
    auto m = std::make_shared<Module>();
    m->kind = kind;
    m->path = path;
    m->refs = 1;
    if (kind == Kind::Image) {
        dlerror();
        m->dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m->dl) {
            const char* why = dlerror();
            std::string text = why ? why : "unknown";
            logLine("modules", "cannot load " + path.string() + ": " + text);
            SetLastError(text.find("cannot open shared object") != std::string::npos ? ERROR_MOD_NOT_FOUND
                                                                                     : ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
        keepLazyLibrariesLoaded();
        bindImage(*m);
    } else {
        DWORD error = 0;
        if (!sharedBundleFromFile(path, m->fileBundle, error)) {
            SetLastError(error);
            return nullptr;
        }
        if (!m->fileBundle->empty())
            m->bundle = Bundle{m->fileBundle->data(), m->fileBundle->size()};
    }
    m->id = t.nextId++;
    t.byId[m->id] = m;
    HMODULE h = handleOf(*m);
    if (kind == Kind::Image) {
        if (auto entry = reinterpret_cast<DllMainProc>(ownSymbol(m->dl, m->map, "DllMain"))) {
            if (!entry(reinterpret_cast<HINSTANCE>(h), DLL_PROCESS_ATTACH, nullptr)) {
                t.byId.erase(m->id);
                dlclose(m->dl);
                SetLastError(ERROR_DLL_INIT_FAILED);
                return nullptr;
            }
        }
    }
    return h;
}

} // namespace

bool bundleOf(HMODULE module, Bundle& out) {
    auto m = lookup(module);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    out = m->bundle;
    return true;
}

namespace {

bool readBundleOnce(const fs::path& file, std::vector<uint8_t>& out, DWORD& error);

// Resource modules loaded as data are loaded and freed again and again (each text of a dialog's module,
// each job's set-up): what a file gave is kept for the process while the file is the same one, unchanged
// since (its status-change time, which no program can set back) and still for a moment when it was read,
// so that a change within one tick of the file system's clock is not missed.
struct KeptBundle {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t changed = 0;
    // Shared with the modules loaded from it: a later version of the file is kept beside, never over it.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

constexpr int64_t kStillNs = 200'000'000;
constexpr size_t kKeptBundleBytes = 64u << 20;

int64_t nanoseconds(const timespec& t) {
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool sameVersion(const KeptBundle& k, const struct stat& st) {
    return k.device == st.st_dev && k.inode == st.st_ino && k.size == st.st_size &&
           k.changed == nanoseconds(st.st_ctim);
}

} // namespace

bool sharedBundleFromFile(const fs::path& file, std::shared_ptr<const std::vector<uint8_t>>& out, DWORD& error) {
    static std::mutex lock;
    static std::map<std::string, KeptBundle> kept;
    static size_t keptBytes = 0;
    struct stat before {};
    const bool known = ::stat(file.c_str(), &before) == 0 && S_ISREG(before.st_mode);
    if (known) {
        std::lock_guard<std::mutex> g(lock);
        auto it = kept.find(file.native());
        if (it != kept.end() && sameVersion(it->second, before)) {
            out = it->second.bytes;
            error = 0;
            return true;
        }
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (!readBundleOnce(file, *bytes, error))
        return false;
    out = bytes;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    struct stat after {};
    KeptBundle k{before.st_dev, before.st_ino, before.st_size, nanoseconds(before.st_ctim), {}};
    if (known && nanoseconds(now) - k.changed > kStillNs && ::stat(file.c_str(), &after) == 0 && sameVersion(k, after)) {
        std::lock_guard<std::mutex> g(lock);
        auto it = kept.find(file.native());
        if (it != kept.end())
            keptBytes -= it->second.bytes->size();
        if (keptBytes + bytes->size() <= kKeptBundleBytes) {
            k.bytes = out;
            keptBytes += bytes->size();
            kept[file.native()] = std::move(k);
        } else if (it != kept.end()) {
            kept.erase(it);
        }
    }
    return true;
}

namespace {

bool readBundleOnce(const fs::path& file, std::vector<uint8_t>& out, DWORD& error) {
    out.clear();
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    error = ERROR_BAD_EXE_FORMAT;
    off_t fileSize = lseek(fd, 0, SEEK_END);
    if (fileSize < static_cast<off_t>(sizeof(Elf64_Ehdr)))
        return false;
    Elf64_Ehdr eh;
    if (!readAt(fd, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return false;
    const uint64_t size = static_cast<uint64_t>(fileSize);
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum ||
        eh.e_shoff > size || static_cast<uint64_t>(eh.e_shnum) * sizeof(Elf64_Shdr) > size - eh.e_shoff)
        return false;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!readAt(fd, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr)))
        return false;
    const Elf64_Shdr& strtab = sections[eh.e_shstrndx];
    if (strtab.sh_type == SHT_NOBITS || strtab.sh_offset > size || strtab.sh_size > size - strtab.sh_offset ||
        strtab.sh_size > (64u << 20))
        return false;
    std::vector<char> names(strtab.sh_size);
    if (!names.empty() && !readAt(fd, strtab.sh_offset, names.data(), names.size()))
        return false;
    static const char wanted[] = ".vkr_resources";
    for (const auto& s : sections) {
        if (s.sh_name >= names.size() || names.size() - s.sh_name < sizeof wanted ||
            std::memcmp(&names[s.sh_name], wanted, sizeof wanted) != 0)
            continue;
        if (s.sh_type == SHT_NOBITS || s.sh_offset > size || s.sh_size > size - s.sh_offset ||
            s.sh_size < sizeof(VkrResourceBundleHeader))
            return false;
        VkrResourceBundleHeader header;
        if (!readAt(fd, s.sh_offset, &header, sizeof header) || header.size > s.sh_size ||
            header.size < sizeof header)
            return false;
        out.resize(header.size);
        if (!readAt(fd, s.sh_offset, out.data(), out.size()) ||
            !vkr::resources::validBundle(out.data(), out.size())) {
            out.clear();
            return false;
        }
        break;
    }
    error = 0;
    return true;
}

} // namespace

fs::path findModuleFile(std::u16string_view name, const void* callerAddress) {
    return resolve(name, callerAddress);
}

} // namespace vkr::modules

using namespace vkr;
using namespace vkr::modules;

namespace {

std::u16string ansiName(LPCSTR text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return {};
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

} // namespace

VKR_API HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
    return load(lpLibFileName, 0, __builtin_return_address(0));
}

VKR_API HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string name = ansiName(lpLibFileName);
    return load(name.c_str(), 0, __builtin_return_address(0));
}

VKR_API HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (hFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return load(lpLibFileName, dwFlags, __builtin_return_address(0));
}

VKR_API BOOL FreeLibrary(HMODULE hLibModule) {
    auto m = lookup(hLibModule);
    if (!m || !hLibModule) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Table& t = table();
    std::lock_guard g(t.lock);
    if (m->pinned || --m->refs > 0)
        return TRUE;
    if (m->dl) {
        if (auto entry = reinterpret_cast<DllMainProc>(ownSymbol(m->dl, m->map, "DllMain")))
            entry(hLibModule, DLL_PROCESS_DETACH, nullptr);
    }
    t.byId.erase(m->id);
    if (m->dl)
        dlclose(m->dl);
    return TRUE;
}

namespace {

FARPROC systemProcAddress(int index, LPCSTR procName) {
    size_t count = 0;
    const SystemModule& sm = systemModules(count)[index];
    const bool byOrdinal = IS_INTRESOURCE(procName);
    const unsigned ordinal = byOrdinal ? LOWORD(procName) : 0;
    for (size_t k = 0; k < sm.count; ++k) {
        const SystemFunction& f = sm.functions[k];
        if (byOrdinal ? (ordinal != 0 && f.ordinal == ordinal) : !std::strcmp(f.name, procName)) {
            void* dl = platformLibrary();
            if (void* address = dl ? dlsym(dl, f.symbol ? f.symbol : f.name) : nullptr)
                return reinterpret_cast<FARPROC>(address);
            break;
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

} // namespace

VKR_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    auto m = lookup(hModule);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (lpProcName && m->system >= 0)
        return systemProcAddress(m->system, lpProcName);
    if (!lpProcName || !m->dl) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const bool byOrdinal = IS_INTRESOURCE(lpProcName);
    const unsigned ordinal = byOrdinal ? LOWORD(lpProcName) : 0;
    if (byOrdinal && ordinal == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const char* symbol = nullptr;
    if (m->exports) {
        for (unsigned k = 0; k < m->exportCount; ++k) {
            const VkrExportEntry* e = &m->exports[k];
            if (byOrdinal ? e->ordinal == ordinal
                          : (!(e->flags & 1u) && e->name && !std::strcmp(e->name, lpProcName))) {
                symbol = e->symbol;
                break;
            }
        }
    } else if (!byOrdinal) {
        symbol = lpProcName; // a module without an export file shows its visible names
    }
    if (symbol && !byOrdinal && m->withdrawn && m->withdrawn(lpProcName))
        symbol = nullptr;
    void* address = symbol ? (m->program ? dlsym(m->dl, symbol) : ownSymbol(m->dl, m->map, symbol)) : nullptr;
    if (!address) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

namespace {

std::shared_ptr<Module> findLoaded(LPCWSTR name) {
    std::u16string_view n = view(name);
    if (int index = systemModuleIndex(n); index >= 0)
        return systemModule(index);
    Table& t = table();
    std::lock_guard g(t.lock);
    if (hasFolder(n)) {
        fs::path p = resolve(n, nullptr);
        if (p.empty())
            return nullptr;
        const FileId wanted = fileId(p);
        for (auto& [id, m] : t.byId)
            if (m->kind == Kind::Image && sameFile(m->path, wanted))
                return m;
        return nullptr;
    }
    auto forms = nameForms(std::u16string(n));
    for (auto& [id, m] : t.byId) {
        if (m->kind != Kind::Image || m->program)
            continue;
        std::u16string file = toUtf16(m->path.filename().string());
        for (const auto& form : forms)
            if (equalsNoCase(file, form))
                return m;
    }
    auto program = programModule();
    std::u16string file = toUtf16(program->path.filename().string());
    for (const auto& form : forms)
        if (equalsNoCase(file, form))
            return program;
    return nullptr;
}

// A library that the host loader brought in without us (linked directly): adopt it on first sight.
std::shared_ptr<Module> moduleOfAddress(const void* address) {
    Dl_info info;
    void* extra = nullptr;
    if (!dladdr1(address, &info, &extra, RTLD_DL_LINKMAP) || !extra)
        return nullptr;
    auto* map = static_cast<link_map*>(extra);
    auto program = programModule();
    if (program->map == map)
        return program;
    Table& t = table();
    std::lock_guard g(t.lock);
    for (auto& [id, m] : t.byId)
        if (m->map == map)
            return m;
    if (!info.dli_fname || info.dli_fname[0] != '/')
        return nullptr;
    void* dl = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!dl)
        return nullptr;
    auto m = std::make_shared<Module>();
    m->path = info.dli_fname;
    m->dl = dl;
    m->refs = 1;
    m->id = t.nextId++;
    bindImage(*m);
    t.byId[m->id] = m;
    return m;
}

} // namespace

VKR_API HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
    if (!lpModuleName)
        return handleOf(*programModule());
    auto m = findLoaded(lpModuleName);
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return handleOf(*m);
}

VKR_API BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
    if (!phModule || ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) &&
                      (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    std::shared_ptr<Module> m;
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
        m = moduleOfAddress(reinterpret_cast<const void*>(lpModuleName));
    else
        m = lpModuleName ? findLoaded(lpModuleName) : programModule();
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    Table& t = table();
    std::lock_guard g(t.lock);
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN)
        m->pinned = true;
    else if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))
        ++m->refs;
    *phModule = handleOf(*m);
    return TRUE;
}

VKR_API DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    auto m = lookup(hModule);
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::u16string path = machine::windowsPath(m->path);
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= nSize) {
        std::copy(path.begin(), path.begin() + (nSize - 1), lpFilename);
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::copy(path.begin(), path.end(), lpFilename);
    lpFilename[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}

VKR_API BOOL SetDllDirectoryW(LPCWSTR lpPathName) {
    Table& t = table();
    std::lock_guard g(t.lock);
    t.dllDirectory = lpPathName ? std::u16string(lpPathName) : std::u16string();
    t.dllDirectorySet = lpPathName && *lpPathName;
    return TRUE;
}
