// The DirectSend route: a whole package file to the printer's raw port, and nothing else.
#pragma once

#include "update_engine.h"

#include <string>

namespace romwriter {

class CNDXUpdateDirectSend : public CNDXUpdateBase {
public:
    CNDXUpdateDirectSend(CNDXWinLocalPrinterInfo* target, const char* packagePath, int32_t count);
    int Prepare() override { return 1; }
    int Send() override;
    void AfterSend() override {}
    int Check() override { return 0; }
    void Pause() override {}

private:
    CNDXWinLocalPrinterInfo* target_;
    std::string path_;
    std::string address_;
};

CNDXUpdateBase* MakeDirectSendRoute(CNDXWinLocalPrinterInfo* target, const char* const* files,
                                    int32_t fileCount, const UpdateSettings& settings);

} // namespace romwriter
