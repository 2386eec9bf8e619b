/*
 * Loads the Romwriter library into a table of function pointers and uses that table to deliver
 * settings. BindRomwriter fills it and attaches once; ReleaseRomwriter undoes both and is also
 * needed after a missing export, since the library is then still loaded. SendSettingsPackage
 * builds the command block, writes it to a package file and hands the file's path to one Romwriter
 * session.
 */
#include "romwriter_binding.h"

#include "setting_packets.h"

namespace calibrixmgr {
namespace {

template <typename F>
void lookUp(HMODULE module, const char* name, F& out) {
    // A missing export gives null, which the caller checks once all names are looked up.
    out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Romwriter's progress reports are not shown while a settings package goes out.
int64_t ignoreProgress(int64_t, int64_t, int64_t, int64_t) {
    return 0;
}

} // namespace

int BindRomwriter(RomwriterBinding& b, const char16_t* module) {
    b = {};
    b.module = LoadLibraryW(module);
    if (!b.module)
        return kMgrNoRomwriter;
    lookUp(b.module, "RCCInitialize", b.initialize);
    lookUp(b.module, "RCCTerminate", b.terminate);
    lookUp(b.module, "RCCSetProgressCallback", b.setProgressCallback);
    lookUp(b.module, "RCCFirmwareUpdate", b.firmwareUpdate);
    lookUp(b.module, "RCCQueryDevice", b.queryDevice);
    lookUp(b.module, "RCCVKCCCAPIAttach", b.attach);
    lookUp(b.module, "RCCVKCCCAPIDetach", b.detach);
    // Attaching waits for a complete table. ReleaseRomwriter repeats this test to decide whether
    // to detach, so both lists must stay the same.
    if (!b.initialize || !b.terminate || !b.setProgressCallback || !b.firmwareUpdate || !b.queryDevice || !b.attach ||
        !b.detach)
        return kMgrRomwriterIncomplete;
    b.attach();
    return kMgrOk;
}

void ReleaseRomwriter(RomwriterBinding& b) {
    // Only a complete binding attached.
    if (b.initialize && b.terminate && b.setProgressCallback && b.firmwareUpdate && b.queryDevice && b.attach && b.detach)
        b.detach();
    if (b.module)
        FreeLibrary(b.module);
    b = {};
}

int SendSettingsPackage(const RomwriterBinding& b, uint8_t formFlag, DeviceRecord* selected, const std::string& model,
                        const std::vector<PackageEntry>& list, std::vector<PackageEntry>* refused) {
    if (!selected)
        return kMgrNoDevice;
    if (!b.initialize || !b.terminate || !b.firmwareUpdate || !b.setProgressCallback)
        return kMgrRomwriterIncomplete;

    CommandBlock block = BuildCommandBlock(formFlag, list);
    // Refused entries are reported before the early returns, so the caller gets them even when
    // nothing is sent.
    if (refused)
        refused->insert(refused->end(), block.refused.begin(), block.refused.end());
    // A block no longer than preamble and trailer together holds no packet.
    if (block.bytes.size() == kRemotePreambleSize + kRemoteTrailerSize)
        return kMgrBadValue;

    std::u16string path;
    if (int r = MakePackagePath(path); r != kMgrOk)
        return r;
    if (int r = WriteSettingsPackage(path, SettingsPackageBytes(model, block.bytes)); r != kMgrOk)
        return r;

    char ansiPath[MAX_PATH * 2] = {};
    if (!WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, ansiPath, sizeof ansiPath, nullptr, nullptr))
        return kMgrNoPath;

    selected->result = 0;
    RomwriterSession* session = nullptr;
    if (b.initialize(ansiPath, &session) != 0)
        return kMgrRomwriterInit;
    b.setProgressCallback(session, ignoreProgress);
    const int updated = b.firmwareUpdate(session, selected, 1, 1);
    // The callback is removed while the session still exists.
    b.setProgressCallback(session, nullptr);
    b.terminate(session);
    return updated != 0 ? kMgrUpdateFailed : kMgrOk;
}

} // namespace calibrixmgr
