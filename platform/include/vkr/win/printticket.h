// The print system's PrintTicket provider interface: a driver's in-process COM class that converts
// between its DEVMODE and Print Schema documents (PrintTicket, PrintCapabilities) and validates tickets.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_PRINTTICKET_H
#define VKR_INCLUDE_VKR_WIN_PRINTTICKET_H

#include "vkr/win/com.h"
#include "vkr/win/gdi.h"
#include "vkr/win/msxml.h"

// Options a provider asks of the print system when bound; 0 asks for none.
typedef enum {
    PTSHIM_DEFAULT = 0,
    PTSHIM_NOSNAPSHOT = 1,
} SHIMOPTS;

// Slot order is the print system's.
interface IPrintTicketProvider : public IUnknown {
    STDMETHOD(GetSupportedVersions)(HANDLE hPrinter, INT* ppVersions[], INT* cVersions) PURE;
    STDMETHOD(BindPrinter)(HANDLE hPrinter, INT version, SHIMOPTS* pOptions, DWORD* pDevModeFlags,
                           INT* cNamespaces, BSTR** ppNamespaces) PURE;
    STDMETHOD(QueryDeviceNamespace)(BSTR* pDefaultNamespace) PURE;
    STDMETHOD(ConvertPrintTicketToDevMode)(IXMLDOMDocument2* pPrintTicket, ULONG cbDevmodeIn,
                                           PDEVMODEW pDevmodeIn, ULONG* pcbDevmodeOut,
                                           PDEVMODEW* ppDevmodeOut) PURE;
    STDMETHOD(ConvertDevModeToPrintTicket)(ULONG cbDevmode, PDEVMODEW pDevmode,
                                           IXMLDOMDocument2* pPrintTicket) PURE;
    STDMETHOD(GetPrintCapabilities)(IXMLDOMDocument2* pPrintTicket, IXMLDOMDocument2** ppCapabilities) PURE;
    STDMETHOD(ValidatePrintTicket)(IXMLDOMDocument2* pBaseTicket) PURE;
};

// {BB5116DB-0A23-4C3A-A6B6-89E5558DFB5D}
inline constexpr IID IID_IPrintTicketProvider = {
    0xBB5116DB, 0x0A23, 0x4C3A, {0xA6, 0xB6, 0x89, 0xE5, 0x55, 0x8D, 0xFB, 0x5D}};
#endif // VKR_INCLUDE_VKR_WIN_PRINTTICKET_H
