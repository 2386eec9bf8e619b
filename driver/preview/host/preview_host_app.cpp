/*
 * Runs the preview of one print job, from command line to cleanup. InitInstance works in a fixed
 * order: it loads Drvaid, whose exports serve the registry calls, resolves the companion modules
 * from the driver data file, attaches to the job's shared memory, and builds the host state. A
 * second thread then shows the preview while the main thread runs the loop that feeds it pages,
 * and end() takes everything down. The two threads meet in host_, in the state set through
 * SetPreviewHostState, and in the atomic frame_.
 */
#include "preview_host_app.h"

#include "module_keys.h"

#include <winspool.h>

#include <cstring>
#include <vector>

namespace {

constexpr WCHAR kPrinterRoot[] = u"SOFTWARE\\ORVEX\\PRINTER\\";
constexpr REGSAM kReadAccess = 0x20019, kWriteAccess = 0x2001F;

enum : uint16_t {
    kHelpFile = 25,
    kHelpFileS = 26,
    kWatermarkFile = 32,
    kUiModule = 35,
    kUiResource = 36,
    kUiResource2 = 37,
    kStatusMonitor = 45,
    kPreviewLibrary = 58,
    kJobEngine = 59,
    kUmr = 60,
    kImmd = 61,
    kWatermarkDialog = 68,
    kStampResource = 85,
    kStampSpec = 94,
    kDrvaid = 112,
};

// Gives an empty string for a key outside Previewhost's share as well as for one that does not
// resolve, so callers test for an empty path and need no separate error.
std::u16string modulePath(uint16_t key, const std::u16string& dataFile) {
    WCHAR out[260] = {};
    if (!IsPreviewhostModuleKey(key) || !job::GetDriverModulePath(key, out, dataFile.c_str()))
        return {};
    return out;
}

// The primary language of a file's first version translation; English when it has none.
WORD fileLanguage(const std::u16string& path) {
    DWORD handle = 0;
    const DWORD size = path.empty() ? 0 : GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size) {
        std::vector<uint8_t> block(size);
        void* value = nullptr;
        UINT length = 0;
        if (GetFileVersionInfoW(path.c_str(), 0, size, block.data()) &&
            VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) && length >= 2) {
            // A translation entry is a language word followed by a code page word, so the first
            // two bytes are the language; the length test above guarantees that they exist.
            WORD lang;
            std::memcpy(&lang, value, 2);
            return PRIMARYLANGID(lang);
        }
    }
    // 1033 is 0x0409 and its primary language is 9, so US English and UK English (0x0809) compare
    // equal.
    return PRIMARYLANGID(1033);
}

// "StampSpec" names the stamp kind by its file name: kind 2 has a resource module.
bool stampKindTwo(const std::u16string& dataFile) {
    WCHAR value[260] = {};
    if (!job::ReadDriverModuleKey(kStampSpec, dataFile.c_str(), value))
        return false;
    // Cuts the value down to the bare file name: "dir\2.dll" becomes "2.dll", then "2", which is
    // kind 2. A value without separator or dot is taken whole.
    std::u16string_view v(value);
    const size_t slash = v.find_last_of(u"\\/:");
    if (slash != std::u16string_view::npos)
        v.remove_prefix(slash + 1);
    const size_t dot = v.rfind(u'.');
    if (dot != std::u16string_view::npos)
        v = v.substr(0, dot);
    // Nine digits give at most 999,999,999, which fits in 32 bits, so the sum below cannot
    // overflow and wrap round to 2.
    if (v.empty() || v.size() > 9)
        return false;
    uint32_t n = 0;
    for (char16_t c : v) {
        if (c < u'0' || c > u'9')
            return false;
        n = n * 10 + uint32_t(c - u'0');
    }
    return n == 2;
}

// The watermark data file lies in the folder the driver's registry key names ("OXFilesPath").
std::u16string watermarkFile(const std::u16string& dataFile, const DrvaidRegistry* registry) {
    const std::u16string file = modulePath(kWatermarkFile, dataFile);
    if (file.empty())
        return {};
    // Without a backslash rfind gives npos, and npos + 1 is 0, so the whole string is the name.
    const std::u16string name = file.substr(file.rfind(u'\\') + 1);
    WCHAR driver[261] = {};
    GetPrivateProfileStringW(u"VersionInformation", u"DriverName", u"", driver, 261, dataFile.c_str());
    std::u16string folder;
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kPrinterRoot) + driver;
    if (registry && registry->Open(HKEY_LOCAL_MACHINE, path.c_str(), kReadAccess, &key) == ERROR_SUCCESS) {
        WCHAR value[261] = {};
        // The size is in bytes: 520 is 260 characters, one fewer than the zeroed buffer holds, so
        // the last element stays a terminator even when the stored text has none.
        DWORD type = REG_SZ, size = 520;
        if (registry->Query(key, u"OXFilesPath", &type, value, &size) == ERROR_SUCCESS && type == REG_SZ)
            folder = value;
        registry->Close(key);
    }
    std::u16string out = folder + u"\\" + name;
    // 259 characters and the terminator fill a 260-element path buffer; a longer result counts as
    // no watermark file.
    return out.size() < 260 ? out : std::u16string();
}

} // namespace

bool IsPreviewhostModuleKey(uint16_t key) {
    return key >= 1 && key <= 112 && !job::ModuleKeyName(key).empty();
}

FARPROC DrvaidRegistry::entry(int ordinal) const {
    return module_ ? GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)) : nullptr;
}

LONG DrvaidRegistry::Open(HKEY root, LPCWSTR path, REGSAM access, HKEY* key) const {
    auto f = reinterpret_cast<LONG (*)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY)>(entry(4));
    return f ? f(root, path, 0, access, key) : ERROR_INVALID_DATA;
}

LONG DrvaidRegistry::Query(HKEY key, LPCWSTR name, DWORD* type, void* data, DWORD* size) const {
    auto f = reinterpret_cast<LONG (*)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD)>(entry(11));
    return f ? f(key, name, nullptr, type, static_cast<LPBYTE>(data), size) : ERROR_INVALID_DATA;
}

LONG DrvaidRegistry::Close(HKEY key) const {
    auto f = reinterpret_cast<LONG (*)(HKEY)>(entry(7));
    return f ? f(key) : ERROR_INVALID_DATA;
}

LONG DrvaidRegistry::RemoveEntry(HKEY key, LPCWSTR name) const {
    auto f = reinterpret_cast<LONG (*)(HKEY, LPCWSTR)>(entry(13));
    return f ? f(key, name) : ERROR_INVALID_DATA;
}

// Compares the start of the path with the driver folder, ignoring case, then walks the rest
// component by component. With the folder "C:\drv", "c:\DRV\x64\a.ini" passes, while
// "C:\drv\..\a.ini" fails on its "..".
bool PreviewTrustedDataFile(const std::u16string& dataFile) {
    WCHAR dir[260] = {};
    DWORD need = 0;
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &need))
        return false;
    std::u16string folder(dir);
    if (folder.empty() || dataFile.size() >= 260)
        return false;
    // The closing backslash makes the comparison end at a component boundary; without it
    // "C:\drv2\a.ini" would match "C:\drv".
    if (folder.back() != u'\\')
        folder += u'\\';
    // The length test comes first: the comparison reads folder.size() characters of dataFile, and
    // the walk below needs at least one character after the folder.
    if (dataFile.size() <= folder.size() ||
        CompareStringOrdinal(dataFile.c_str(), int(folder.size()), folder.c_str(), int(folder.size()),
                             TRUE) != CSTR_EQUAL)
        return false;
    std::u16string_view rest = std::u16string_view(dataFile).substr(folder.size());
    if (rest.find(u'/') != std::u16string_view::npos)
        return false;
    for (size_t at = 0;;) {
        const size_t end = rest.find(u'\\', at);
        const std::u16string_view part =
            rest.substr(at, end == std::u16string_view::npos ? rest.npos : end - at);
        // An empty part means a doubled or trailing backslash, so a path that names only a folder
        // with its closing backslash is refused too.
        if (part.empty() || part == u"." || part == u"..")
            return false;
        if (end == std::u16string_view::npos)
            return true;
        at = end + 1;
    }
}

PreviewModulePaths ReadPreviewModulePaths(const std::u16string& dataFile, const DrvaidRegistry* registry) {
    PreviewModulePaths m;
    if (!PreviewTrustedDataFile(dataFile))
        return m;
    m.drvaid = modulePath(kDrvaid, dataFile);
    m.uiResource = modulePath(kUiResource, dataFile);
    // Resource module and help file change together, so both stay in one language. A German file
    // (0x0407) suits an Austrian user (0x0C07), as both have primary language 7. An empty resource
    // path counts as English here.
    if (fileLanguage(m.uiResource) == PRIMARYLANGID(GetUserDefaultLangID())) {
        m.helpFile = modulePath(kHelpFile, dataFile);
    } else {
        m.uiResource = modulePath(kUiResource2, dataFile);
        m.helpFile = modulePath(kHelpFileS, dataFile);
    }
    // For other stamp kinds the path stays empty, and runUi hands InitPreview an empty string.
    if (stampKindTwo(dataFile))
        m.stampResource = modulePath(kStampResource, dataFile);
    m.previewLibrary = modulePath(kPreviewLibrary, dataFile);
    m.statusMonitor = modulePath(kStatusMonitor, dataFile);
    m.jobEngine = modulePath(kJobEngine, dataFile);
    m.umr = modulePath(kUmr, dataFile);
    m.immd = modulePath(kImmd, dataFile);
    m.uiModule = modulePath(kUiModule, dataFile);
    m.watermarkFile = watermarkFile(dataFile, registry);
    m.watermarkDialog = modulePath(kWatermarkDialog, dataFile);
    return m;
}

// ---- the program ----

COXIPRGApp::~COXIPRGApp() {
    // end() clears thread_ once the thread's exit is confirmed, so a pointer still set here means
    // that it was not.
    if (thread_) {
        // The UI thread outlived the main loop and may still call the host functions while the
        // process exits: what they use stays.
        (void)host_.release();
        (void)memory_.release();
        // Drvaid stays loaded as well, because the host state's removeJobEntry callback calls into
        // it.
        return;
    }
    if (drvaid_)
        FreeLibrary(drvaid_);
}

void COXIPRGApp::ParseArguments(std::u16string_view text) {
    command = ParsePreviewCommandLine(text);
}

namespace {

// The text after the program's name, which may be quoted.
std::u16string_view afterProgramName(LPCWSTR line) {
    std::u16string_view v = line ? line : u"";
    size_t at = 0;
    if (!v.empty() && v[0] == u'"') {
        // For "C:\a b\p.exe" in quotes the name ends at the second quote, not at the space. With
        // no closing quote the whole line is the name and the result is empty.
        const size_t close = v.find(u'"', 1);
        at = close == v.npos ? v.size() : close + 1;
    } else {
        at = v.find_first_of(u" \t");
        if (at == v.npos)
            at = v.size();
    }
    while (at < v.size() && (v[at] == u' ' || v[at] == u'\t'))
        ++at;
    return v.substr(at);
}

void copyPath(WCHAR out[260], const std::u16string& path) {
    // Cuts at 259 characters to leave room for the terminator.
    const size_t n = path.size() < 259 ? path.size() : 259;
    std::memcpy(out, path.data(), n * sizeof(WCHAR));
    out[n] = 0;
}

} // namespace

BOOL COXIPRGApp::InitInstance() {
    ParseArguments(afterProgramName(GetCommandLineW()));
    // Drvaid first: without it the program ends before it looks for the job.
    const std::u16string drvaidPath =
        PreviewTrustedDataFile(command.dataFile) ? modulePath(kDrvaid, command.dataFile) : std::u16string();
    // The handle is stored before it is tested, so the destructor frees Drvaid whichever later
    // step returns early.
    if (drvaidPath.empty() || !(drvaid_ = LoadLibraryW(drvaidPath.c_str())))
        return FALSE;
    const DrvaidRegistry registry(drvaid_);
    modules = ReadPreviewModulePaths(command.dataFile, &registry);

    const std::u16string printer = command.printer;
    const DWORD jobId = command.jobId;
    memory_ = AttachPreviewJob(
        command.jobName, [&] { return CheckJobExists(printer.c_str(), jobId); }, [](DWORD ms) { Sleep(ms); });
    if (!memory_)
        return FALSE;
    // The running mutex is taken on the main thread, and end() gives it up on the same thread, as
    // ReleaseMutex works only for the owner.
    memory_->MarkRunning();
    host_ = std::make_unique<PreviewHostState>(*memory_);
    host_->removeJobEntry = [this] { removeJobEntry(); };
    // The feeder below gets this array, so the paths must be in place before it is built. Index 2
    // is not set here.
    copyPath(host_->paths[0], modules.umr);
    copyPath(host_->paths[1], modules.immd);
    copyPath(host_->paths[3], modules.uiModule);

    if (command.flags & kPreviewRunWindow) {
        // Starting suspended gives time to clear m_bAutoDelete and bind the job engine before any
        // UI code runs. With auto-delete left on, MFC would destroy the thread object at exit, and
        // the exit code queries and the delete in end() would use a dead pointer.
        thread_ = AfxBeginThread(&COXIPRGApp::uiThread, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
        if (thread_) {
            thread_->m_bAutoDelete = FALSE;
            bindJobEngine();
            thread_->ResumeThread();
            // Pages are announced with PostMessage, so feeding does not wait for the UI thread.
            // While frame_ is null, before InitPreview returns or after the loop has dropped the
            // frame, the announcement is skipped.
            PreviewPageFeeder feeder(*host_, host_->paths, [this](int32_t count, int32_t l) {
                if (HWND f = frame_.load())
                    PostMessageW(f, kPreviewPagesMessage, WPARAM(intptr_t(count)), LPARAM(intptr_t(l)));
            });
            PreviewMainLoop loop(*host_, feeder,
                                 {[this] { return frame_.load(); },
                                  [this](HWND w, UINT m, WPARAM wp, LPARAM lp) {
                                      // SendMessage returns only after the frame has handled the
                                      // message; clearing frame_ afterwards stops later posts to
                                      // that window.
                                      SendMessageW(w, m, wp, lp);
                                      frame_ = nullptr;
                                  },
                                  [](DWORD ms) { Sleep(ms); },
                                  [this] {
                                      // A failed query is reported as 0, which differs from
                                      // STILL_ACTIVE (259).
                                      DWORD code = 0;
                                      return GetExitCodeThread(thread_->m_hThread, &code) ? code : DWORD(0);
                                  }});
            loop.Run();
        }
    }
    end();
    return FALSE;
}

// Called while the UI thread is still suspended. If the engine is missing or does not load, table_
// stays null, which end() allows for, and runUi sets the host state itself, so the callbacks do
// not depend on this method getting that far.
void COXIPRGApp::bindJobEngine() {
    if (modules.jobEngine.empty() || !(jobEngine_ = LoadLibraryW(modules.jobEngine.c_str())))
        return;
    table_ = BindJcpFunctionTable(jobEngine_);
    // The callbacks see the table once it is complete.
    SetPreviewHostState(host_.get());
    host_->table = table_;
}

UINT COXIPRGApp::uiThread(LPVOID self) {
    static_cast<COXIPRGApp*>(self)->runUi();
    // As an unsigned value this is 4294967036, so end() cannot take the finished thread for one
    // that is STILL_ACTIVE (259).
    return UINT(-260);
}

void COXIPRGApp::runUi() {
    HMODULE library = modules.previewLibrary.empty() ? nullptr : LoadLibraryW(modules.previewLibrary.c_str());
    // Leaving here ends the thread with frame_ still null.
    if (!library)
        return;
    SetPreviewHostState(host_.get());
    if (auto version = reinterpret_cast<int32_t (*)()>(GetProcAddress(library, "GetDLLVersion")))
        previewVersion = version();
    using InitFn = HWND (*)(uint64_t, const PreviewHostCallbacks*, int32_t, LPCWSTR, LPCWSTR);
    if (auto init = reinterpret_cast<InitFn>(GetProcAddress(library, "InitPreview"))) {
        const PreviewHostCallbacks table = PreviewHostCallbackTable();
        // From this store on, the main thread can see the frame and post pages to it, even before
        // StartPreview is called.
        frame_ = init(0, &table, int32_t(command.options), modules.uiResource.c_str(),
                      modules.stampResource.c_str());
        // StartPreview returns when the frame has closed; the table lives until then.
        if (auto start = reinterpret_cast<void (*)()>(GetProcAddress(library, "StartPreview")))
            start();
    } else if (auto start = reinterpret_cast<void (*)()>(GetProcAddress(library, "StartPreview"))) {
        // Without InitPreview there is no window handle, so frame_ stays null and no page messages
        // are posted.
        start();
    }
    FreeLibrary(library);
}

// Reached through the host state's callback. The key is named after the printer from the command
// line, not after the driver as in watermarkFile, and it is closed whether or not the removal
// succeeds.
void COXIPRGApp::removeJobEntry() {
    const DrvaidRegistry registry(drvaid_);
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kPrinterRoot) + command.printer;
    if (registry.Open(HKEY_LOCAL_MACHINE, path.c_str(), kWriteAccess, &key) != ERROR_SUCCESS)
        return;
    registry.RemoveEntry(key, command.jobName.c_str());
    registry.Close(key);
}

void COXIPRGApp::end() {
    memory_->ReleaseRunning();
    // The remaining layouts are freed through the engine's table, so this has to come before the
    // table and the engine module are released.
    if (host_) {
        // Handles the abandoned preview released are gone from the list already.
        for (JcpHandle h : host_->TakeLayouts())
            if (table_ && table_->free)
                table_->free(h);
    }
    if (thread_ && thread_->m_hThread) {
        DWORD code = 0;
        if (GetExitCodeThread(thread_->m_hThread, &code) && code != STILL_ACTIVE) {
            // The shared pointer is cleared only after the thread has exited, since the preview's
            // callbacks rely on it. The delete is needed because m_bAutoDelete is off.
            SetPreviewHostState(nullptr);
            delete thread_;
            thread_ = nullptr;
        }
    }
    // A UI thread still running (the six hours ran out) keeps what it uses until the process exits.
    if (!thread_) {
        // Taken down in reverse order of use: the host state drops the table, the table is freed,
        // and only then is the engine it was bound from unloaded.
        if (host_)
            host_->table = nullptr;
        FreeJcpFunctionTable(table_);
        table_ = nullptr;
        if (jobEngine_)
            FreeLibrary(jobEngine_);
        jobEngine_ = nullptr;
        // The host state was built on *memory_, so it goes before the memory is closed.
        host_.reset();
        memory_->Close();
    }
}
