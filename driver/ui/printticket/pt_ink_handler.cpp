/*
 * Serves the keyword code with everything it needs from one printer and one caller-supplied
 * DEVMODE. SetInput only stores the handle and the bytes; the settings, resource modules,
 * utilities and tables are built from them on first request and then kept. EnsureSettings is the
 * centre of this: the other builders and the DEVMODE calls reach the settings through
 * HaveSettings. SetInput therefore has to come before the first such request, because settings
 * that exist are not rebuilt from a later block.
 */
#include "printticket/pt_ink_handler.h"

#include <algorithm>
#include <cstring>

#include "c_data.h"
#include "entry/c_ox_res.h"
#include "vkr/win/resources.h"
#include "vkr/win/memory.h"
#include "vkr/win/spooler.h"

namespace vkr::pt {

namespace {

// The printer's level-2 information, empty when it cannot be read.
std::vector<BYTE> PrinterInfo2(HANDLE printer) {
    // The first call has no buffer and serves only to learn the size, so its failure is expected
    // and its result ignored. A call that reports no size leaves 0 here and ends in the empty
    // return.
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    if (needed < sizeof(PRINTER_INFO_2W))
        return {};
    // The strings and the DEVMODE that the structure points to lie in this same buffer, so callers
    // must keep the vector alive while they use those pointers.
    std::vector<BYTE> info(needed, 0);
    if (!GetPrinterW(printer, 2, info.data(), needed, &needed))
        return {};
    return info;
}

}  // namespace

COXInkHandler::COXInkHandler() = default;

// The settings are held by a raw pointer and need the explicit release; the resources go before
// them, and the tables follow with the other members.
COXInkHandler::~COXInkHandler() {
    resources_.reset();
    ReleaseSettings();
}

HRESULT COXInkHandler::EnsureResources() {
    if (resources_)
        return S_OK;
    if (!HaveSettings() || !printer_)
        return E_FAIL;
    const std::vector<BYTE> info = PrinterInfo2(printer_);
    if (info.empty())
        return E_FAIL;
    const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    if (!p2->pPrinterName || !p2->pDriverName)
        return E_FAIL;
    auto res = std::make_unique<COXRes>(p2->pPrinterName, p2->pDriverName, printer_);
    // The print-ticket module may be missing; its strings are then empty.
    if (!res->LanguageModule() || !res->CommonModule())
        return E_FAIL;
    // Stored only after both required modules were found, so a failed attempt leaves the member
    // null and the next call tries again.
    resources_ = std::move(res);
    return S_OK;
}

std::u16string COXInkHandler::PrintTicketString(int id) {
    // Without its own module the language module stands in, whose numbers mean other texts.
    if (EnsureResources() != S_OK || !resources_->PrintTicketModule() ||
        resources_->PrintTicketModule() == resources_->LanguageModule())
        return {};
    WCHAR text[260] = {};
    // LoadStringW returns the length without the terminator and 0 for an unknown id; a text longer
    // than 259 units is cut to fit the buffer.
    const int n = LoadStringW(resources_->PrintTicketModule(), static_cast<UINT>(id), text, 260);
    return n > 0 ? std::u16string(text, static_cast<size_t>(n)) : std::u16string();
}

std::u16string COXInkHandler::LanguageString(int id) {
    if (EnsureResources() != S_OK || !resources_->LanguageModule())
        return {};
    WCHAR text[260] = {};
    const int n = LoadStringW(resources_->LanguageModule(), static_cast<UINT>(id), text, 260);
    return n > 0 ? std::u16string(text, static_cast<size_t>(n)) : std::u16string();
}

// Both utilities receive the raw settings pointer, so they may not outlive it; ReleaseSettings
// keeps that order.
HRESULT COXInkHandler::EnsureUtilities() {
    if (bins_ && papers_)
        return S_OK;
    if (!HaveSettings())
        return E_FAIL;
    bins_ = std::make_unique<COXInkBinUtility>(settings_);
    papers_ = std::make_unique<COXInkPaperSizeUtility>(settings_);
    return S_OK;
}

void COXInkHandler::ReleaseSettings() {
    // The utilities read these settings.
    bins_.reset();
    papers_.reset();
    if (settings_)
        CData::Release(settings_);
    settings_ = nullptr;
}

// Size and pointer must agree: 0 with null means no DEVMODE, while 0 with a pointer or 220 with
// null is refused. The bytes are copied, so the caller's block need not outlive the call, and an
// allocation failure becomes E_FAIL instead of an exception.
HRESULT COXInkHandler::SetInput(HANDLE printer, ULONG size, const void* devmode) {
    printer_ = printer;
    if ((size == 0) != (devmode == nullptr))
        return E_FAIL;
    if (size == 0)
        return S_OK;
    try {
        const auto* bytes = static_cast<const BYTE*>(devmode);
        devmode_.assign(bytes, bytes + size);
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

// Settings are optional here: without them, or without the entry in the data file, the host stays
// empty and the tables are still built. Both tables take their namespace from the same host, so
// the names they deal in agree.
HRESULT COXInkHandler::EnsureTables() {
    if (keywords_ && matching_)
        return S_OK;
    try {
        // The private namespace's host is a setting of the model's data file.
        std::u16string host;
        if (HaveSettings()) {
            WCHAR dataFile[260] = {}, value[128] = {};
            if (settings_->GetDataFilePath(dataFile, 260) &&
                settings_->GetDriverIniString(u"ModelInfo", u"PrivateSchemaHost", value, 128, u"", dataFile) > 0)
                host = value;
        }
        keywords_ = std::make_unique<COXInkQueryPrintTicket>(PrivateNamespaceFor(host));
        matching_ = std::make_unique<COXInkQueryMatching>(PrivateNamespaceFor(host));
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

bool COXInkHandler::HaveSettings() {
    // The result is dropped because E_FAIL covers two cases, no settings at all and a refused
    // DEVMODE with usable settings; only the pointer tells them apart.
    EnsureSettings();
    return settings_ != nullptr;
}

// The caller's block is applied only by the call that creates the settings. If it is refused, that
// call returns E_FAIL, but later calls find the settings in place and return S_OK.
HRESULT COXInkHandler::EnsureSettings() {
    if (settings_)
        return S_OK;
    settings_ = CData::Create(nullptr, printer_, nullptr, nullptr, 0);
    if (!settings_ || !settings_->IsValid()) {
        ReleaseSettings();
        return E_FAIL;
    }
    if (devmode_.empty())
        return S_OK;
    // The block is read through a zeroed driver-sized copy, so a short one cannot be read past.
    std::vector<BYTE> full(std::max<size_t>(kDriverDevModeSize, devmode_.size()), 0);
    // A 220-byte block is followed by 18628 zero bytes to reach 18848; a block of 20000 bytes
    // keeps its full length.
    std::memcpy(full.data(), devmode_.data(), devmode_.size());
    // Rejected: the settings stay on the printer's own, so later requests use those.
    return settings_->ValidateDevMode(full.data(), printer_) ? S_OK : E_FAIL;
}

ULONG COXInkHandler::DevModeSize() {
    return HaveSettings() ? kDriverDevModeSize : 0;
}

HRESULT COXInkHandler::CopyDevMode(ULONG size, void* buffer) {
    if (size == 0 || !buffer)
        return E_FAIL;
    if (!HaveSettings())
        return E_FAIL;
    // The smaller size wins: a 100-byte buffer gets the first 100 bytes, and in a buffer above
    // 18848 bytes the rest is left untouched.
    std::memcpy(buffer, settings_->GetDevMode(), std::min(size, kDriverDevModeSize));
    return S_OK;
}

// Reads the DEVMODE stored with the printer, not the one in the settings. The outputs are set only
// on success, and the caller then owns the block and frees it from the process heap.
HRESULT COXInkHandler::ReadPrinterDevMode(ULONG* size, void** block) {
    if (!size || !block)
        return E_INVALIDARG;
    const std::vector<BYTE> info = PrinterInfo2(printer_);
    if (info.empty())
        return E_FAIL;
    const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    if (!p2->pDevMode)
        return E_FAIL;
    // The driver's private bytes follow the public part directly, so the sum is the whole block:
    // 220 + 18628 gives 18848.
    const ULONG total = p2->pDevMode->dmSize + p2->pDevMode->dmDriverExtra;
    if (total == 0)
        return E_FAIL;
    void* copy = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, total);
    if (!copy)
        return E_FAIL;
    std::memcpy(copy, p2->pDevMode, total);
    *size = total;
    *block = copy;
    return S_OK;
}

HRESULT COXInkHandler::ValidateDevMode(const void* devmode) {
    if (!devmode)
        return E_FAIL;
    if (!HaveSettings())
        return E_FAIL;
    return settings_->ValidateDevMode(devmode, printer_) ? S_OK : E_FAIL;
}

DWORD COXInkHandler::DevModeFlags() {
    if (!HaveSettings())
        return 0;
    // Byte 12 of the model data's header.
    return settings_->IsLoaded() ? settings_->HeaderDword(12) : 0;
}

}  // namespace vkr::pt
