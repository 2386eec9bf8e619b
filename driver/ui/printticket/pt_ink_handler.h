// The driver side of one provider call: the DEVMODE handed in, the settings object built from it and
// the table objects, each made when first asked for.
#pragma once

#include <memory>
#include <vector>

#include "printticket/pt_query.h"
#include "printticket/pt_utilities.h"
#include "vkr/win/types.h"

class CData;
class COXRes;

namespace vkr::pt {

inline constexpr ULONG kDriverDevModeSize = 18848;

class IOemHandler {
public:
    virtual ~IOemHandler() = default;
    virtual HRESULT SetInput(HANDLE printer, ULONG size, const void* devmode) = 0;
    // 18848 when the settings exist or can be built, else 0.
    virtual ULONG DevModeSize() = 0;
    virtual HRESULT CopyDevMode(ULONG size, void* buffer) = 0;
    // A zeroed process-heap copy of the printer's DEVMODE (dmSize + dmDriverExtra bytes).
    virtual HRESULT ReadPrinterDevMode(ULONG* size, void** block) = 0;
    virtual HRESULT ValidateDevMode(const void* devmode) = 0;
    virtual DWORD DevModeFlags() = 0;
    virtual int Options() = 0;
};

class COXInkHandler final : public IOemHandler {
public:
    COXInkHandler();
    ~COXInkHandler() override;
    COXInkHandler(const COXInkHandler&) = delete;
    COXInkHandler& operator=(const COXInkHandler&) = delete;

    HRESULT SetInput(HANDLE printer, ULONG size, const void* devmode) override;
    ULONG DevModeSize() override;
    HRESULT CopyDevMode(ULONG size, void* buffer) override;
    HRESULT ReadPrinterDevMode(ULONG* size, void** block) override;
    HRESULT ValidateDevMode(const void* devmode) override;
    DWORD DevModeFlags() override;
    int Options() override { return 0; }

    // Member creation; S_OK at once when the member exists.
    HRESULT EnsureTables();
    HRESULT EnsureSettings();
    // The resource modules of the printer's language; E_FAIL when the language or common one is missing.
    HRESULT EnsureResources();
    // The paper-source and paper-size utilities over the settings.
    HRESULT EnsureUtilities();
    // A string of the print-ticket resource module; empty when it or the module is missing.
    std::u16string PrintTicketString(int id);
    // A string of the language resource module (paper names by paper id); empty when missing.
    std::u16string LanguageString(int id);
    COXInkBinUtility* BinUtility() { return bins_.get(); }
    COXInkPaperSizeUtility* PaperSizes() { return papers_.get(); }
    COXInkQueryPrintTicket* Keywords() { return keywords_.get(); }
    COXInkQueryMatching* Matching() { return matching_.get(); }
    CData* Settings() { return settings_; }
    HANDLE Printer() const { return printer_; }

private:
    void ReleaseSettings();
    // Built now or earlier, even when the caller's DEVMODE was refused.
    bool HaveSettings();

    std::unique_ptr<COXInkQueryPrintTicket> keywords_;
    std::unique_ptr<COXInkQueryMatching> matching_;
    CData* settings_ = nullptr;
    std::unique_ptr<COXRes> resources_;
    std::unique_ptr<COXInkBinUtility> bins_;
    std::unique_ptr<COXInkPaperSizeUtility> papers_;
    HANDLE printer_ = nullptr;
    std::vector<BYTE> devmode_;  // the caller's block as handed in; empty when none
};

}  // namespace vkr::pt
