/*
 * Carries a whole DEVMODE through a print ticket as base64 text in the PageDevmodeSnapshot
 * parameter. WriteCapabilities describes the parameter and offers the printer's DEVMODE as its
 * default, SettingsToTicket writes the one held by ink_, and TicketToSettings decodes the text,
 * checks its sizes and hands the block to ink_. ValidateTicket reads first and then writes back.
 * Reading, writing and describing all refuse to run until initialized_ is set.
 */
#include <cstring>

#include "printticket/pt_keywords.h"
#include "printticket/pt_provider.h"
#include "printticket/pt_tables.h"

namespace vkr::pt {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The DEVMODE's public header up to and including dmDriverExtra.
constexpr size_t kHeaderBytes = 72;

// Gives 0..63 for an alphabet character, 64 for padding and -1 for anything else, white space
// included.
int DecodeUnit(char16_t c) {
    if (c > 0x7F)
        return -1;
    if (c == u'=')
        return 64;
    const char* at = std::strchr(kAlphabet, static_cast<char>(c));
    // strchr also finds the terminating zero, at index 64, so without the test for c a null
    // character would pass as padding.
    return c != 0 && at ? static_cast<int>(at - kAlphabet) : -1;
}

}  // namespace

std::u16string Base64Encode(const BYTE* bytes, size_t length) {
    std::u16string text;
    text.reserve((length + 2) / 3 * 4);
    // Bytes missing from the last group count as zero bits and their characters become '='. The
    // bytes 4D 61 give the indexes 19, 22 and 4, so the text is "TWE=".
    for (size_t i = 0; i < length; i += 3) {
        const unsigned b0 = bytes[i], b1 = i + 1 < length ? bytes[i + 1] : 0, b2 = i + 2 < length ? bytes[i + 2] : 0;
        text += kAlphabet[b0 >> 2];
        text += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        text += i + 1 < length ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        text += i + 2 < length ? kAlphabet[b2 & 63] : '=';
    }
    return text;
}

bool Base64Decode(std::u16string_view text, std::vector<BYTE>* bytes) {
    bytes->clear();
    bytes->reserve(text.size() * 3 / 4);
    int previous = 0;
    for (size_t j = 0; j < text.size(); ++j) {
        const int v = DecodeUnit(text[j]);
        if (v < 0)
            return false;
        if (v == 64)
            return true;
        // A byte is complete from the second character of a group on, joining the low bits of
        // previous to the high bits of v. For "TWE=", (19 << 2) | 1 is 4D, and (22 << 4) | 1 is
        // 353, which the cast cuts to 61.
        switch (j % 4) {
        case 1: bytes->push_back(static_cast<BYTE>((previous << 2) | ((v >> 4) & 3))); break;
        case 2: bytes->push_back(static_cast<BYTE>((previous << 4) | ((v >> 2) & 15))); break;
        case 3: bytes->push_back(static_cast<BYTE>((previous << 6) | (v & 63))); break;
        default: break;
        }
        previous = v;
    }
    return true;
}

CPageDevmodeSnapshot::CPageDevmodeSnapshot(const std::u16string& privateUri)
    : CPTKeywordManagerBase(u"PageDevmodeSnapshot", privateUri) {}

HRESULT CPageDevmodeSnapshot::WriteCapabilities(IXMLDOMDocument2** document) {
    if (!document || !*document)
        return E_INVALIDARG;
    if (!initialized_)
        return E_FAIL;
    Ref<IXMLDOMElement> root, def;
    if ((*document)->get_documentElement(root.put()) != S_OK || !root ||
        xml_->AppendNamed(root.get(), u"ParameterDef", name_, ns_.c_str(), def.put()) != S_OK ||
        ValueProperty(xml_, def.get(), u"DataType", u"string", kXmlSchema, u"QName") != S_OK ||
        ValueProperty(xml_, def.get(), u"UnitType", u"base64", nullptr, u"string") != S_OK)
        return E_FAIL;
    // The default is the printer's own DEVMODE, not the call's.
    ULONG size = 0;
    void* block = nullptr;
    if (HRESULT hr = ink_->ReadPrinterDevMode(&size, &block); hr != S_OK)
        return hr;
    const std::u16string text = Base64Encode(static_cast<const BYTE*>(block), size);
    // The block is this method's to free once the read has succeeded; text already holds its own
    // copy.
    HeapFree(GetProcessHeap(), 0, block);
    if (text.empty() || ValueProperty(xml_, def.get(), u"DefaultValue", text, nullptr, u"string") != S_OK ||
        ValueProperty(xml_, def.get(), u"Mandatory", u"Optional", kPrintSchemaKeywords, u"QName") != S_OK ||
        IntegerProperty(xml_, def.get(), u"MinLength", 0) != S_OK ||
        IntegerProperty(xml_, def.get(), u"MaxLength", static_cast<int>(kMaxLength)) != S_OK)
        return E_FAIL;
    return S_OK;
}

HRESULT CPageDevmodeSnapshot::TicketToSettings() {
    if (!initialized_)
        return E_FAIL;
    Ref<IXMLDOMElement> init;
    HRESULT hr = xml_->ParameterInit(name_, ns_.c_str(), init.put());
    if (hr != S_OK)
        return hr;
    std::u16string text;
    if ((hr = xml_->ValueOf(init.get(), &text, nullptr)) != S_OK)
        return hr;
    // Refused before anything is allocated for it.
    if (text.size() * 3 / 4 == 0 || text.size() > kMaxLength)
        return E_FAIL;
    std::vector<BYTE> block;
    if (!Base64Decode(text, &block) || block.size() < kHeaderBytes)
        return E_FAIL;
    // Copied out rather than cast, since a byte vector promises no DEVMODEW alignment. Only the
    // first 72 bytes are filled, enough for dmSize and dmDriverExtra, so no later field may be
    // read from header.
    DEVMODEW header;
    std::memcpy(&header, block.data(), kHeaderBytes);
    // The settings model reads no further than the block's own sizes, so those must be there.
    if (block.size() < size_t(header.dmSize) + header.dmDriverExtra)
        return E_FAIL;
    return ink_->ValidateDevMode(block.data());
}

HRESULT CPageDevmodeSnapshot::SettingsToTicket(IXMLDOMDocument2* ticket) {
    if (!ticket)
        return E_INVALIDARG;
    if (!initialized_ || !TicketRoot())
        return E_FAIL;
    Ref<IXMLDOMElement> init, value;
    if (xml_->NamedElement(TicketRoot(), u"ParameterInit", name_, ns_.c_str(), init.put()) != S_OK ||
        xml_->ReplaceOrAppend(u"ParameterInit", name_, ns_.c_str(), init.get()) != S_OK)
        return E_FAIL;
    const ULONG size = ink_->DevModeSize();
    if (size == 0)
        return E_FAIL;
    std::vector<BYTE> devmode(size);
    if (HRESULT hr = ink_->CopyDevMode(size, devmode.data()); hr != S_OK)
        return hr;
    // The snapshot's Value carries no type.
    if (xml_->Value(init.get(), nullptr, value.put()) != S_OK ||
        xml_->AppendText(value.get(), Base64Encode(devmode.data(), devmode.size()), nullptr) != S_OK)
        return E_FAIL;
    return S_OK;
}

HRESULT CPageDevmodeSnapshot::ValidateTicket(IXMLDOMDocument2* ticket) {
    if (HRESULT hr = AttachForValidation(ticket); hr != S_OK)
        return hr;
    // FAILED lets success codes other than S_OK through, although TicketToSettings stops early on
    // them; the ticket is then written from the settings as they stand.
    if (HRESULT hr = TicketToSettings(); FAILED(hr))
        return hr;
    return SettingsToTicket(ticket);
}

}  // namespace vkr::pt
