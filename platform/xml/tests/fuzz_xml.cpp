// libFuzzer target: documents as text through loading, selection and serialisation.
#include "vkr/unicode.h"
#include "vkr/win/msxml.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    if (!init)
        return 0;
    IXMLDOMDocument2* doc = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                reinterpret_cast<void**>(&doc))))
        return 0;
    std::u16string text = vkr::toUtf16(std::string(reinterpret_cast<const char*>(data), size));
    BSTR b = SysAllocStringLen(text.data(), UINT(text.size()));
    VARIANT_BOOL ok = VARIANT_FALSE;
    doc->loadXML(b, &ok);
    SysFreeString(b);
    if (ok) {
        BSTR query = SysAllocString(u"//*");
        IXMLDOMNodeList* list = nullptr;
        if (SUCCEEDED(doc->selectNodes(query, &list)) && list)
            list->Release();
        SysFreeString(query);
        BSTR xml = nullptr;
        doc->get_xml(&xml);
        SysFreeString(xml);
    }
    doc->Release();
    return 0;
}
