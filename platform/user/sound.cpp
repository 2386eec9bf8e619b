// PlaySoundW without a speaker: the resource is checked as a RIFF/WAVE file and the call logged.
#include "vkr/clock.h"
#include "vkr/log.h"
#include "vkr/unicode.h"

#include <mmsystem.h>
#include <windows.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A RIFF "WAVE" block with a format chunk and a data chunk inside its size.
bool isWave(const uint8_t* data, size_t size) {
    if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return false;
    const uint64_t riffEnd = uint64_t(le32(data + 4)) + 8;
    if (riffEnd > size)
        return false;
    bool format = false;
    for (uint64_t at = 12; at + 8 <= riffEnd;) {
        const uint64_t length = le32(data + at + 4);
        if (at + 8 + length > riffEnd)
            return false;
        if (std::memcmp(data + at, "fmt ", 4) == 0)
            format = length >= 16;
        else if (std::memcmp(data + at, "data", 4) == 0)
            return format;
        at += 8 + length + (length & 1);
    }
    return false;
}

std::string nameOf(LPCWSTR sound) {
    if (IS_INTRESOURCE(sound))
        return std::to_string(uintptr_t(sound));
    return vkr::toUtf8(std::u16string(sound));
}

std::string moduleName(HMODULE module) {
    WCHAR path[MAX_PATH] = {};
    if (!module || !GetModuleFileNameW(module, path, MAX_PATH))
        return "-";
    return vkr::toUtf8(std::u16string(path));
}

void record(HMODULE module, const std::string& sound, DWORD flags, bool accepted) {
    char head[96];
    std::snprintf(head, sizeof head, "%lld [%d] ", static_cast<long long>(vkr::clock::wallMs()),
                  int(getpid()));
    char tail[48];
    std::snprintf(tail, sizeof tail, " flags=0x%08X %s", unsigned(flags), accepted ? "played" : "refused");
    vkr::machineLog("sound.log", "sound", head + moduleName(module) + " sound=" + sound + tail);
}

} // namespace

VKR_API BOOL PlaySoundW(LPCWSTR pszSound, HMODULE hmod, DWORD fdwSound) {
    if (!pszSound) {
        // No sound: a stop (SND_PURGE or not).
        record(hmod, "stop", fdwSound, true);
        return TRUE;
    }
    bool accepted = false;
    if ((fdwSound & SND_RESOURCE) == SND_RESOURCE) {
        HRSRC found = FindResourceW(hmod, pszSound, u"WAVE");
        HGLOBAL loaded = found ? LoadResource(hmod, found) : nullptr;
        auto data = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
        accepted = isWave(data, found ? SizeofResource(hmod, found) : 0);
    }
    record(hmod, nameOf(pszSound), fdwSound, accepted);
    return accepted ? TRUE : FALSE;
}
