// The graphics module's device: the page the DEVMODE describes, and a document that becomes a job of
// the job engine, each page a spool chain handed over at the end of the page.
#pragma once

#include "page_recorder.h"
#include "queue_settings.h"
#include "vkr/ddi.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// Where a page of the device stands: resolution, the sheet and its printable area in device pixels.
struct DeviceGeometry {
    LONG dpiX = 0, dpiY = 0;
    LONG paperWidth = 0, paperHeight = 0;
    RECT printable{};
    short orientation = DMORIENT_PORTRAIT;
};

// The geometry a DEVMODE asks for on a queue (null DEVMODE: the queue's defaults). Margins in 1/360 inch
// from the configuration module; paper sizes in 0.1 mm of the queue's own list.
struct PaperLookup {
    virtual ~PaperLookup() = default;
    // Size in 0.1 mm of a DMPAPER_ id; false when the queue does not know it.
    virtual bool PaperSize(short id, POINT& size) = 0;
    // Top and bottom margins of the printable area, 1/360 inch; false when not known.
    virtual bool Margins(const DEVMODEW* devmode, LONG& top, LONG& bottom) = 0;
    // The resolution the queue's model prints at by default; false when not known.
    virtual bool DefaultResolution(LONG& x, LONG& y) = 0;
};
bool DescribeDevice(const DEVMODEW* devmode, PaperLookup& lookup, DeviceGeometry& out);

class DocumentJob;

// The queue's driver name and its data file (full Windows path); false with the last error set.
bool ReadPrinterDriver(HANDLE printer, std::u16string& driverName, std::u16string& dataFile);

class GraphDevice {
public:
    GraphDevice(HANDLE printer, std::u16string device);
    ~GraphDevice();
    // Takes the DEVMODE and describes the device; false with the last error set.
    bool Configure(const DEVMODEW* devmode, VkrDeviceInfo* info);

    // A trial document's printer data goes nowhere; it needs no spooler job.
    bool StartDoc(HANDLE printer, DWORD jobId, LPCWSTR docName, bool trial = false);
    bool StartPage();
    bool EndPage();
    bool EndDoc();
    bool AbortDoc();
    // The page being drawn, or null (last error set) outside a page.
    PageRecorder* Page();
    HANDLE Printer() const { return printer_; }

private:
    HANDLE printer_;
    std::u16string device_;
    std::vector<uint8_t> devmode_;
    DeviceGeometry geometry_;
    std::vector<BarcodeFace> faces_;
    std::unique_ptr<DocumentJob> job_;
    std::unique_ptr<PageRecorder> page_;
};

// Whether the driver's job road prints a page with this DEVMODE (as merged by the driver): one blank page
// through the job engine, its printer data dropped. False with the last error of the step that refused.
bool TrialPrint(HANDLE printer, const std::u16string& device, const DEVMODEW* devmode);
