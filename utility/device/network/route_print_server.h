// The PrintServer route: a printer behind a network print server, updated over the UDP device protocol
// and HTTP.
#pragma once

#include "route_handlers.h"
#include "upi_http.h"

#include <memory>

namespace romwriter {

// {kind, lowest firmware version, series value, web level}.
struct PrintServerCompatRow {
    int32_t kind;
    uint16_t lowestVersion;
    uint32_t series;
    uint32_t webLevel;
};
inline constexpr PrintServerCompatRow PrintServerCompatTable[] = {
    {5, 0x0180, 2, 0xFFFF}, {5, 0x0100, 2, 0x8001}, {6, 0x0230, 3, 0xFFFF}, {6, 0x0200, 3, 9},
    {4, 0x0180, 1, 0xFFFF}, {4, 0x0170, 1, 9},      {4, 0x0100, 1, 8},
};

class CNDXUpdateAppCommPrintServer : public CNDXUpdateAppComm {
public:
    CNDXUpdateAppCommPrintServer(CNDXLocalPrinterInfo* target, const char* const* files, int32_t count,
                                 int32_t flagA, int32_t flagB)
        : CNDXUpdateAppComm(target, files, count, flagA, flagB), progress_(target) {}
    int32_t CheckModel(ConnectionRecord* connection, const uint8_t* statusBlock, const uint8_t* reply5,
                       _PS_INFO* info, uint32_t* webLevel) override {
        return IdentifyPrintServer(connection, statusBlock, reply5, info, webLevel);
    }
    // 0, 0x80000003 (already current) or the error of the preparation.
    int32_t Prepare() override;
    int32_t IdentifyPrintServer(ConnectionRecord* connection, const uint8_t* statusBlock, const uint8_t* reply5,
                                _PS_INFO* info, uint32_t* webLevel);
    // 0 none, 1 firmware then web, 2 web then firmware, 3 firmware only, 4 web only.
    int32_t ChooseSendMode() const;
    int32_t SendPassword();
    int32_t UploadFirmware();
    int32_t UploadWeb();
    // Reads the open client's upload reply and closes it; a time-out counts as success.
    int32_t ReadUploadReply();
    bool ReplyRead() const { return replyRead_; }
    int32_t Check() override;
    // The start page again: update mode into the record. 0 or 16.
    int32_t ReadStartPage();
    int32_t AskPasswordFlag();
    bool InUpdateMode() const { return record_ && record_->connection.updateMode; }

private:
    int32_t SeriesCheck(const uint8_t* statusBlock, const uint8_t* reply5);
    int32_t WebCheck(const uint8_t* statusBlock, const uint8_t* reply5) const;
    bool CurrentFamily(const uint8_t* statusBlock) const;
    // A fresh client on the printer, with the password when it has one.
    int32_t OpenHttp();
    int32_t PrepareHttp();
    int32_t BlockPlace(const char* kind, uint32_t& offset, uint32_t& size) const;

    TargetProgress progress_;
    std::unique_ptr<CUPIHTTP> http_;
    bool replyRead_ = true;
    int32_t uploadError_ = 0;
};

class CNDXUpdatePrintServer : public CNDXUpdateHandlerRoute {
public:
    CNDXUpdatePrintServer(CNDXLocalPrinterInfo* target, CNDXUpdateAppCommPrintServer* handler)
        : CNDXUpdateHandlerRoute(target, handler) {}
    int Prepare() override;
    int Send() override;
    void AfterSend() override;

private:
    CNDXUpdateAppCommPrintServer* handler() const {
        return static_cast<CNDXUpdateAppCommPrintServer*>(handler_.get());
    }
    bool Password();
    bool FirmwareUpload();
    // The web part of mode 4: true when done (0 reported).
    bool WebOnly();
};

CNDXUpdateBase* MakePrintServerRoute(CNDXWinLocalPrinterInfo* target, const char* const* files, int32_t fileCount,
                                     const UpdateSettings& settings);

} // namespace romwriter
