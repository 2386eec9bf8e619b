// The DirectSend route: a whole package file to the printer's raw port, and nothing else.
#pragma once

#include "route_base.h"

#include <string>

namespace romwriter {

// Reports 0x0280 when sending starts, 0x0288 and 0 when all was sent, 0x0280/39 when the connection or
// a send failed (0x0280/3 for a file that cannot be loaded), so its printers do not stay pending.
class CNDXUpdateDirectSend : public CNDXUpdateRoute {
public:
    CNDXUpdateDirectSend(CNDXWinLocalPrinterInfo* target, const char* packagePath, int32_t count);
    int Prepare() override { return 1; }
    int Send() override;
    void AfterSend() override {}
    int Check() override { return 0; }
    void Pause() override {}

private:
    std::string path_;
    std::string address_;
};

CNDXUpdateBase* MakeDirectSendRoute(CNDXWinLocalPrinterInfo* target, const char* const* files,
                                    int32_t fileCount, const UpdateSettings& settings);

} // namespace romwriter
