// Notice sounds. Nothing is heard here: a sound is checked and written to the machine's sound log.
#pragma once
#ifndef VKR_INCLUDE_MMSYSTEM_H
#define VKR_INCLUDE_MMSYSTEM_H

#include "vkr/win/types.h"

#define SND_SYNC 0x0000
#define SND_ASYNC 0x0001
#define SND_NODEFAULT 0x0002
#define SND_MEMORY 0x0004
#define SND_LOOP 0x0008
#define SND_NOSTOP 0x0010
#define SND_NOWAIT 0x00002000
#define SND_ALIAS 0x00010000
#define SND_FILENAME 0x00020000
#define SND_RESOURCE 0x00040004
#define SND_PURGE 0x0040

// TRUE for a sound that was accepted (a WAVE resource whose RIFF data fits it) and for a stop; each call
// is a line of <machine>/log/sound.log.
VKR_API BOOL PlaySoundW(LPCWSTR pszSound, HMODULE hmod, DWORD fdwSound);
#define PlaySound PlaySoundW
#endif // VKR_INCLUDE_MMSYSTEM_H
