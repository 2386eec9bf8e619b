// Binding the adapter to a printer's settings object, and letting go of it.
#include "c_data_wrapper_for_pic.h"

#include "c_driver_ui_resource.h"
#include "pic_adapter_guard.h"
#include "pic_result.h"

#include "c_data.h"

#include <algorithm>
#include <cstring>

CDataWrapperForPic::~CDataWrapperForPic() {
    Detach();
}

void CDataWrapperForPic::Detach() {
    delete resources_;
    resources_ = nullptr;
    if (settings_)
        CData::Release(settings_);
    settings_ = nullptr;
    delete[] cachedDevMode_;
    cachedDevMode_ = nullptr;
}

int32_t CDataWrapperForPic::Attach(const DEVMODEW* devModeW, const DEVMODEA* devModeA,
                                   const WCHAR* printerName, HANDLE printer, int bindToPrinter) {
    return picAdapterGuard([&] {
        if (devModeW && devModeA)
            throw PicAdapterError{kPicBadArgument};
        if (!printerName && !devModeA && !devModeW)
            throw PicAdapterError{kPicBadArgument};
        if (settings_ || resources_ || cachedDevMode_)
            throw PicAdapterError{kPicWrongHandleKind};

        printerName_ = printerName;
        printer_ = printer;
        if (devModeW || devModeA) {
            // The settings object works in place on a whole driver DEVMODE, whatever the caller's holds.
            const size_t bytes = size_t{220} + (devModeW ? devModeW->dmDriverExtra : devModeA->dmDriverExtra);
            cachedDevMode_ = new uint8_t[std::max(bytes, size_t{kDevModeSize})]();
            auto* cached = reinterpret_cast<DEVMODEW*>(cachedDevMode_);
            if (devModeW) {
                std::memcpy(cachedDevMode_, devModeW, bytes);
            } else if (const int32_t code = ConvertDevModeAToW(cached, devModeA); code != kPicSuccess) {
                Detach();
                throw PicAdapterError{code};
            }
        }
        settings_ = CData::Create(cachedDevMode_, printer, printerName, nullptr, 0);
        if (!settings_) {
            Detach();
            throw PicAdapterError{kPicOutOfMemory};
        }
        if (bindToPrinter && !settings_->ResetToDefaults(0)) {
            Detach();
            throw PicAdapterError{kPicPrinterFailure};
        }
        // Without a DEVMODE of the caller's, the settings run every dependent rule over their own once.
        if (!cachedDevMode_) {
            if (const int32_t code = WriteThrough(); code != kPicSuccess) {
                Detach();
                throw PicAdapterError{code};
            }
        }
        // The holder stays when its module does not load; the detach frees it.
        resources_ = new CDriverUIResource;
        return resources_->Load(*settings_);
    });
}
