// libFuzzer target: an incoming DEVMODE of any content handed to the settings object's acceptance and
// both merges. The block is exactly as long as its own sizes say (at least its header), so a read past what
// the DEVMODE declares is caught; a refused block must leave the settings unchanged.
#include "c_data.h"

#include "vkr/testing/machine.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A machine of its own: the registry the object reads is never another run's.
    static vkr::testing::Machine machine;
    if (size == 0)
        return 0;
    DEVMODEW head{};
    std::memcpy(&head, data, std::min(size, sizeof head));
    // Half the inputs carry the sizes and versions that pass the acceptance, a quarter also this
    // driver's private-part identity, so the merges see them.
    const bool accepted = data[0] & 1, ours = (data[0] & 3) == 3;
    if (accepted) {
        head.dmSpecVersion = 0x401;
        head.dmDriverVersion = 1320;
        head.dmSize = sizeof(DEVMODEW);
        head.dmDriverExtra = kDevModeDriverExtra;
    }
    const size_t declared = std::min<size_t>(size_t{head.dmSize} + head.dmDriverExtra, kDevModeSize);
    std::vector<uint8_t> incoming(std::max<size_t>(declared, offsetof(DEVMODEW, dmFields)), 0);
    std::memcpy(incoming.data(), data, std::min(size, incoming.size()));
    if (accepted)
        std::memcpy(incoming.data(), &head, offsetof(DEVMODEW, dmFields));
    if (ours) {
        auto* in = reinterpret_cast<DriverDevMode*>(incoming.data());
        in->pvStartWord = in->pvEndWord = kDevModeBoundaryWord;
        std::memcpy(in->pvModelName, u"VK-R2200", 18);
    }

    std::vector<uint8_t> current(kDevModeSize, 0);
    auto* d = reinterpret_cast<DriverDevMode*>(current.data());
    d->dmPublic.dmSpecVersion = 0x401;
    d->dmPublic.dmDriverVersion = 1333;
    d->dmPublic.dmSize = sizeof(DEVMODEW);
    d->dmPublic.dmDriverExtra = kDevModeDriverExtra;
    d->pvStartWord = d->pvEndWord = kDevModeBoundaryWord;
    std::memcpy(d->pvModelName, u"VK-R2200", 18);
    // No spooler behind the handle: the object works on the caller's block and the model data is absent.
    CData* settings = CData::Create(current.data(), reinterpret_cast<HANDLE>(1), u"Fuzz", u"VK-R2200", 0);
    if (settings == nullptr)
        return 0;
    std::vector<uint8_t> out(kDevModeSize);
    settings->MergeDevModeBySize(incoming.data(), out.data());
    const std::vector<uint8_t> before = current;
    if (settings->ValidateDevMode(incoming.data(), nullptr) == 0 && current != before)
        __builtin_trap();
    // The interface's merge takes any block and reads it only as far as its sizes say.
    if (settings->MergeDevMode(incoming.data(), nullptr) != 1)
        __builtin_trap();
    CData::Release(settings);
    return 0;
}
