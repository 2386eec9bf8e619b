// HID.DLL: reports go to the device's node; attributes, strings, preparsed data and capabilities come
// from the device description on the bus.
#include "devices/node.h"
#include "base/handles.h"
#include "vkr/devnode_protocol.h"
#include "vkr/win/error.h"
#include "vkr/win/hid.h"
#include "vkr/win/setupapi.h"

#include <cstring>
#include <linux/hidraw.h>
#include <mutex>
#include <set>
#include <sys/ioctl.h>

using namespace vkr;
using namespace vkr::devices;

// The data behind a PHIDP_PREPARSED_DATA: a copy of the device's capabilities made when it was
// requested. The HidP functions answer from it without going back to the device.
struct _HIDP_PREPARSED_DATA {
    HIDP_CAPS caps;
    std::vector<HIDP_VALUE_CAPS> feature;
};

namespace {

// Guards the set of live preparsed data. Both are function-local statics, so they are created on
// first use and do not depend on the start-up order of other globals.
std::mutex& preparsedLock() {
    static std::mutex m;
    return m;
}
std::set<const _HIDP_PREPARSED_DATA*>& preparsed() {
    static std::set<const _HIDP_PREPARSED_DATA*> s;
    return s;
}

// Looks the pointer up without dereferencing it, so a foreign or already freed one is refused. The
// lock covers just the lookup; a caller must not free the data while another thread is still using
// it.
bool known(PHIDP_PREPARSED_DATA p) {
    std::lock_guard g(preparsedLock());
    return p && preparsed().count(p);
}

constexpr USAGE kVendorPage = 0xFF00;

// On null the last error is already set by deviceOf, so callers simply return FALSE.
std::shared_ptr<NodeObject> hidNode(HANDLE h) {
    return deviceOf<NodeObject>(h);
}

// Null when the node has no description or belongs to another interface class. The pointer is
// borrowed, so the caller holds on to the node while using it.
const HidDescription* descriptionOf(const NodeObject& n) {
    const auto& d = n.description();
    return d && d->cls == InterfaceClass::hid ? &d->hid : nullptr;
}

// The bytes the caller's buffer must hold for a report: its own size where the capabilities name it.
DWORD reportSize(const HidDescription* d, uint8_t id, bool feature) {
    if (!d)
        return 1;
    // A listed feature report needs its count plus one byte for the report id: a count of 64 asks
    // for 65 bytes. Unlisted ids fall back to the general length, and a length of 0 to the id byte
    // alone.
    if (feature)
        for (const auto& [capId, count] : d->featureCaps)
            if (capId == id)
                return static_cast<DWORD>(count) + 1;
    uint16_t whole = feature ? d->featureLength : d->inputLength;
    return whole ? whole : 1;
}

// Common path of the four report calls. It tells a host stream from a simulated node by the
// object's type, so the callers need not know which kind the handle is.
BOOLEAN report(HANDLE h, uint16_t type, PVOID buffer, ULONG length, bool get) {
    if (!buffer || length == 0)
        return fail(ERROR_INVALID_PARAMETER);
    auto object = handles::get<IoObject>(h);
    if (!object)
        return fail(ERROR_INVALID_HANDLE);
    if (auto host = std::dynamic_pointer_cast<HostStream>(object)) {
        // On a host stream only feature reports are passed on; input and output reports are
        // refused before the ioctl.
        if (type != devnode::kGetFeature && type != devnode::kSetFeature)
            return fail(ERROR_NOT_SUPPORTED);
        // The buffer length is encoded in the ioctl request itself, and the first buffer byte is
        // the report number.
        int r = ::ioctl(host->fd(), get ? HIDIOCGFEATURE(length) : HIDIOCSFEATURE(length), buffer);
        return r < 0 ? fail(ERROR_GEN_FAILURE) : TRUE;
    }
    auto node = std::dynamic_pointer_cast<NodeObject>(object);
    if (!node)
        return fail(ERROR_INVALID_FUNCTION);
    if (get) {
        const HidDescription* d = descriptionOf(*node);
        // For a get, the caller puts the wanted report id in the first byte. The size is checked
        // before the device is asked, so a short buffer causes no exchange with it.
        uint8_t id = *static_cast<uint8_t*>(buffer);
        if (length < reportSize(d, id, type == devnode::kGetFeature))
            return fail(ERROR_INVALID_PARAMETER);
        return node->getReport(type, buffer, length);
    }
    return node->setReport(type, buffer, length);
}

BOOLEAN putString(const std::string& text, PVOID buffer, ULONG length) {
    if (!buffer)
        return fail(ERROR_INVALID_PARAMETER);
    std::u16string w(text.begin(), text.end());
    // The length is in bytes and must cover the terminator: "ABC" needs 8. A short buffer is left
    // unwritten.
    if ((w.size() + 1) * 2 > length)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, w.c_str(), (w.size() + 1) * 2);
    return TRUE;
}

BOOLEAN identityString(HANDLE h, int index, PVOID buffer, ULONG length) {
    auto node = hidNode(h);
    if (!node)
        return FALSE;
    const auto& d = node->description();
    if (!d)
        return fail(ERROR_INVALID_FUNCTION);
    // Index 0 stands for the serial number here, and 1 upwards for the string descriptors, so
    // index 2 reads strings[1]. A missing and an empty string give the same error.
    const std::string* s = nullptr;
    if (index == 0)
        s = &d->identity.serial;
    else if (index >= 1 && static_cast<size_t>(index) <= d->identity.strings.size())
        s = &d->identity.strings[index - 1];
    if (!s || s->empty())
        return fail(ERROR_INVALID_PARAMETER);
    return putString(*s, buffer, length);
}

} // namespace

VKR_API void HidD_GetHidGuid(LPGUID HidGuid) {
    if (HidGuid)
        *HidGuid = GUID_DEVINTERFACE_HID;
}

VKR_API BOOLEAN HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
    if (!Attributes)
        return fail(ERROR_INVALID_PARAMETER);
    // Host streams are tried first because they answer from the kernel and have no bus
    // description. A bad handle fails this cast too and gets its error from hidNode below.
    auto object = handles::get<IoObject>(HidDeviceObject);
    if (auto host = std::dynamic_pointer_cast<HostStream>(object)) {
        hidraw_devinfo info{};
        if (::ioctl(host->fd(), HIDIOCGRAWINFO, &info) < 0)
            return fail(ERROR_INVALID_FUNCTION);
        Attributes->Size = sizeof *Attributes;
        // The kernel structure holds signed 16-bit ids, so an id of 0x8000 or more arrives
        // negative; the cast restores it.
        Attributes->VendorID = static_cast<USHORT>(info.vendor);
        Attributes->ProductID = static_cast<USHORT>(info.product);
        // The raw-info ioctl reports no device version, so 0 is given.
        Attributes->VersionNumber = 0;
        return TRUE;
    }
    auto node = hidNode(HidDeviceObject);
    if (!node)
        return FALSE;
    const auto& d = node->description();
    if (!d)
        return fail(ERROR_INVALID_FUNCTION);
    Attributes->Size = sizeof *Attributes;
    Attributes->VendorID = d->identity.vendorId;
    Attributes->ProductID = d->identity.productId;
    Attributes->VersionNumber = d->identity.bcdDevice;
    return TRUE;
}

VKR_API BOOLEAN HidD_SetFeature(HANDLE h, PVOID ReportBuffer, ULONG ReportBufferLength) {
    return report(h, devnode::kSetFeature, ReportBuffer, ReportBufferLength, false);
}

VKR_API BOOLEAN HidD_GetFeature(HANDLE h, PVOID ReportBuffer, ULONG ReportBufferLength) {
    return report(h, devnode::kGetFeature, ReportBuffer, ReportBufferLength, true);
}

VKR_API BOOLEAN HidD_GetInputReport(HANDLE h, PVOID ReportBuffer, ULONG ReportBufferLength) {
    return report(h, devnode::kGetInput, ReportBuffer, ReportBufferLength, true);
}

VKR_API BOOLEAN HidD_SetOutputReport(HANDLE h, PVOID ReportBuffer, ULONG ReportBufferLength) {
    return report(h, devnode::kSetOutput, ReportBuffer, ReportBufferLength, false);
}

// Builds a fresh block for each successful call, which the caller gives back through
// HidD_FreePreparsedData. The output is set to null before the handle is looked at, so failures
// after that leave no stale pointer.
VKR_API BOOLEAN HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
    if (!PreparsedData)
        return fail(ERROR_INVALID_PARAMETER);
    *PreparsedData = nullptr;
    auto node = hidNode(HidDeviceObject);
    if (!node)
        return FALSE;
    const HidDescription* d = descriptionOf(*node);
    if (!d)
        return fail(ERROR_INVALID_FUNCTION);
    auto* p = new _HIDP_PREPARSED_DATA{};
    p->caps.Usage = 1;
    p->caps.UsagePage = kVendorPage;
    p->caps.InputReportByteLength = d->inputLength;
    p->caps.OutputReportByteLength = d->outputLength;
    p->caps.FeatureReportByteLength = d->featureLength;
    p->caps.NumberLinkCollectionNodes = 1;
    // Data indices follow the order of the feature list from 0. Two reports get 0 and 1, and the
    // counter ends at 2, which then serves as the number of indices.
    USHORT index = 0;
    for (const auto& [id, count] : d->featureCaps) {
        // Each feature report appears as one array of 8-bit values whose usage equals its report
        // id, so a search for usage 5 finds report 5.
        HIDP_VALUE_CAPS v{};
        v.UsagePage = kVendorPage;
        v.ReportID = id;
        v.IsAbsolute = 1;
        v.BitSize = 8;
        v.ReportCount = count;
        v.LogicalMax = 255;
        v.PhysicalMax = 255;
        v.NotRange.Usage = id;
        v.NotRange.DataIndex = index++;
        p->feature.push_back(v);
    }
    p->caps.NumberFeatureValueCaps = static_cast<USHORT>(p->feature.size());
    p->caps.NumberFeatureDataIndices = index;
    // The block is complete before it enters the set, so known() never accepts one that is half
    // filled.
    std::lock_guard g(preparsedLock());
    preparsed().insert(p);
    *PreparsedData = p;
    return TRUE;
}

VKR_API BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
    std::lock_guard g(preparsedLock());
    // Leaving the set comes first and decides whether to delete, so a second free of the same
    // pointer or a foreign one is refused without touching memory.
    if (!preparsed().erase(PreparsedData))
        return fail(ERROR_INVALID_PARAMETER);
    delete PreparsedData;
    return TRUE;
}

VKR_API BOOLEAN HidD_SetNumInputBuffers(HANDLE h, ULONG NumberBuffers) {
    auto node = hidNode(h);
    if (!node)
        return FALSE;
    // A count outside 2 to 512 is refused, and the previous setting stays.
    if (NumberBuffers < 2 || NumberBuffers > 512)
        return fail(ERROR_INVALID_PARAMETER);
    node->inputBuffers = NumberBuffers;
    return TRUE;
}

VKR_API BOOLEAN HidD_GetNumInputBuffers(HANDLE h, PULONG NumberBuffers) {
    auto node = hidNode(h);
    if (!node)
        return FALSE;
    if (!NumberBuffers)
        return fail(ERROR_INVALID_PARAMETER);
    *NumberBuffers = node->inputBuffers;
    return TRUE;
}

VKR_API BOOLEAN HidD_FlushQueue(HANDLE h) {
    return hidNode(h) ? TRUE : FALSE;
}

// This call and the three after it ignore their arguments, so even an invalid handle gets
// ERROR_NOT_SUPPORTED.
VKR_API BOOLEAN HidD_SetConfiguration(HANDLE, PVOID, ULONG) {
    return fail(ERROR_NOT_SUPPORTED);
}
VKR_API BOOLEAN HidD_GetConfiguration(HANDLE, PVOID, ULONG) {
    return fail(ERROR_NOT_SUPPORTED);
}
VKR_API BOOLEAN HidD_GetPhysicalDescriptor(HANDLE, PVOID, ULONG) {
    return fail(ERROR_NOT_SUPPORTED);
}
VKR_API BOOLEAN HidD_GetMsGenreDescriptor(HANDLE, PVOID, ULONG) {
    return fail(ERROR_NOT_SUPPORTED);
}

VKR_API BOOLEAN HidD_GetManufacturerString(HANDLE h, PVOID Buffer, ULONG BufferLength) {
    return identityString(h, 1, Buffer, BufferLength);
}
VKR_API BOOLEAN HidD_GetProductString(HANDLE h, PVOID Buffer, ULONG BufferLength) {
    return identityString(h, 2, Buffer, BufferLength);
}
VKR_API BOOLEAN HidD_GetIndexedString(HANDLE h, ULONG StringIndex, PVOID Buffer, ULONG BufferLength) {
    // Index 0 is refused here because identityString would answer it with the serial number. USB
    // string indexes are one byte, hence the upper end of 255.
    if (StringIndex == 0 || StringIndex > 255)
        return fail(ERROR_INVALID_PARAMETER);
    return identityString(h, static_cast<int>(StringIndex), Buffer, BufferLength);
}
VKR_API BOOLEAN HidD_GetSerialNumberString(HANDLE h, PVOID Buffer, ULONG BufferLength) {
    return identityString(h, 0, Buffer, BufferLength);
}

VKR_API NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
    if (!known(PreparsedData) || !Capabilities)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    *Capabilities = PreparsedData->caps;
    return HIDP_STATUS_SUCCESS;
}

// Fills ValueCaps with the feature values that pass the filters; a filter of 0 lets anything
// through. Input and output are valid report types but have no value capabilities here, so they
// match nothing.
VKR_API NTSTATUS HidP_GetSpecificValueCaps(HIDP_REPORT_TYPE ReportType, USAGE UsagePage,
                                           USHORT LinkCollection, USAGE Usage, PHIDP_VALUE_CAPS ValueCaps,
                                           PUSHORT ValueCapsLength, PHIDP_PREPARSED_DATA PreparsedData) {
    if (!known(PreparsedData) || !ValueCapsLength)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (ReportType != HidP_Input && ReportType != HidP_Output && ReportType != HidP_Feature)
        return HIDP_STATUS_INVALID_REPORT_TYPE;
    std::vector<HIDP_VALUE_CAPS> matching;
    if (ReportType == HidP_Feature)
        for (const auto& v : PreparsedData->feature)
            if ((!UsagePage || v.UsagePage == UsagePage) &&
                (!LinkCollection || v.LinkCollection == LinkCollection) &&
                (!Usage || v.NotRange.Usage == Usage))
                matching.push_back(v);
    // The length is room on entry and the number written on return. With 3 matches and room for 2,
    // two are copied, the length becomes 2 and the status is HIDP_STATUS_BUFFER_TOO_SMALL.
    USHORT room = *ValueCapsLength;
    USHORT n = static_cast<USHORT>(std::min<size_t>(room, matching.size()));
    // A null array is accepted when there is nothing to copy, and the length is then set to 0.
    if (n && !ValueCaps)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    std::copy(matching.begin(), matching.begin() + n, ValueCaps);
    *ValueCapsLength = n;
    // Finding nothing is an error only if a filter was given; an unfiltered request on a device
    // without values succeeds with a length of 0.
    if (matching.empty())
        return (UsagePage || Usage || LinkCollection) ? HIDP_STATUS_USAGE_NOT_FOUND : HIDP_STATUS_SUCCESS;
    return n < matching.size() ? HIDP_STATUS_BUFFER_TOO_SMALL : HIDP_STATUS_SUCCESS;
}

VKR_API NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE ReportType, PHIDP_VALUE_CAPS ValueCaps,
                                   PUSHORT ValueCapsLength, PHIDP_PREPARSED_DATA PreparsedData) {
    // Zero for page, collection and usage means no filter, so this returns the whole list for the
    // report type.
    return HidP_GetSpecificValueCaps(ReportType, 0, 0, 0, ValueCaps, ValueCapsLength, PreparsedData);
}

VKR_API NTSTATUS HidP_GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE LinkCollectionNodes,
                                             PULONG LinkCollectionNodesLength,
                                             PHIDP_PREPARSED_DATA PreparsedData) {
    if (!known(PreparsedData) || !LinkCollectionNodesLength)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    // The room is saved before the length is overwritten with 1, so a caller whose buffer is too
    // small still learns the size needed. That one node agrees with NumberLinkCollectionNodes in
    // the capabilities.
    ULONG room = *LinkCollectionNodesLength;
    *LinkCollectionNodesLength = 1;
    if (room < 1 || !LinkCollectionNodes)
        return HIDP_STATUS_BUFFER_TOO_SMALL;
    HIDP_LINK_COLLECTION_NODE n{};
    n.LinkUsage = 1;
    n.LinkUsagePage = kVendorPage;
    n.CollectionType = 1; // application
    LinkCollectionNodes[0] = n;
    return HIDP_STATUS_SUCCESS;
}
