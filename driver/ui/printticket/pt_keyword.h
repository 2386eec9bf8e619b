// The keyword objects' interfaces: each supported keyword writes its capability, and reads, writes
// and validates its part of a ticket.
#pragma once

#include "vkr/win/msxml.h"

namespace vkr::pt {

class IKeywordRoot {
public:
    virtual ~IKeywordRoot() = default;
};

class IPrintCapabilitiesKeyword : public virtual IKeywordRoot {
public:
    virtual HRESULT WriteCapabilities(IXMLDOMDocument2** document) = 0;
};

class IPrintTicketKeyword : public virtual IKeywordRoot {
public:
    // S_FALSE when the ticket does not hold the keyword.
    virtual HRESULT TicketToSettings() = 0;
    virtual HRESULT SettingsToTicket(IXMLDOMDocument2* ticket) = 0;
    virtual HRESULT ValidateTicket(IXMLDOMDocument2* ticket) = 0;
};

}  // namespace vkr::pt
