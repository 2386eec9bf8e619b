// The form of a utility page and its picture buttons: each button is made from a row of the page's
// button table, owns the command object its page's factory makes, and reaches the sheet only through the
// page's services.
#pragma once

#include "util_common.h"
#include "win_obj.h"

#include <windows.h>

#include <cstdint>

namespace WinObj {

// What a button does.
class IUtilCommand {
public:
    virtual ~IUtilCommand() = default;
    virtual bool IsCommand(int controlId) = 0;
    virtual int GetButtonId() = 0;
    // 0 done, 1 failed.
    virtual uint16_t Execute() = 0;
    virtual int GetCommandNumber() = 0;
};

// The common part of every command: its button and number.
class CUtilCommandBase : public IUtilCommand {
public:
    CUtilCommandBase(int buttonId, int command) : buttonId_(buttonId), command_(command) {}
    bool IsCommand(int controlId) override { return uint16_t(controlId) == uint16_t(buttonId_); }
    int GetButtonId() override { return buttonId_; }
    int GetCommandNumber() override { return command_; }

protected:
    int buttonId_;
    int command_;
};

struct ButtonEntry {
    uint16_t bitmapId, buttonId, labelId, lineId, descriptionId, command;
    IUtilCommand* commandObject;
};

using CommandFactory = IUtilCommand* (*)(HWND page, UtilCommon::IUtilComIns* services, int buttonId, int command);

class IButton {
public:
    virtual ~IButton() = default;
    virtual int Accept() { return 1; }
    virtual int OnCommand(int controlId) = 0;
    virtual void OnPaint() = 0;
    virtual void OnDrawItem(const DRAWITEMSTRUCT* item) = 0;
    virtual void Enable(int on) = 0;
    virtual void OnDestroy() = 0;
    virtual bool IsCommand(int controlId) = 0;
    virtual IUtilCommand* Command() = 0;
};

class CPictureButton final : public IButton {
public:
    CPictureButton(HWND page, UtilCommon::IUtilComIns* services, const ButtonEntry& entry, int enabled,
                   int pageNumber, CommandFactory factory);
    ~CPictureButton() override;
    CPictureButton(const CPictureButton&) = delete;
    CPictureButton& operator=(const CPictureButton&) = delete;
    int OnCommand(int controlId) override;
    void OnPaint() override;
    void OnDrawItem(const DRAWITEMSTRUCT* item) override;
    void Enable(int on) override;
    void OnDestroy() override;
    bool IsCommand(int controlId) override { return command_ && command_->IsCommand(controlId); }
    IUtilCommand* Command() override { return command_; }

private:
    HWND page_;
    UtilCommon::IUtilComIns* services_;
    int bitmapId_;
    int ids_[4]; // button, label, line, description
    bool hasPicture_;
    IUtilCommand* command_ = nullptr;
    int pageNumber_;
};

class CFormObj : public IFormObj {
public:
    CFormObj(int dialogId, int pageNumber, CommandFactory factory);
    ~CFormObj() override;
    CFormObj(const CFormObj&) = delete;
    CFormObj& operator=(const CFormObj&) = delete;

    // Kept by the form itself, so that its destructor still unregisters it under its own number.
    int GetPageNumber() final { return pageNumber_; }
    void Refresh() override { EnableAll(); }
    // WM_INITDIALOG: the page's own initialisation over InitPage.
    virtual void OnInitDialog(HWND window, PROPSHEETPAGEW* page) = 0;
    virtual int IsButtonEnabled(int) { return 0; }
    virtual void Paint();
    virtual void DrawItem(const DRAWITEMSTRUCT* item);
    virtual int DispatchCommand(WPARAM wp);
    virtual void DestroyAll();

    int AddElement(IButton* button, int number);
    void CreateElementList(int capacity);
    void EnableAll();
    CElement<IButton>* Elements() { return buttons_; }

    // Steps 1 to 6 of a page's WM_INITDIALOG: the page base, services, registration, buttons, temporary
    // folder. `skip` answers whether an entry gets no button (after the page hid its controls).
    void InitPage(HWND window, PROPSHEETPAGEW* page, const ButtonEntry* table, int count, int capacity,
                  bool (*skip)(CFormObj& form, const ButtonEntry& entry));
    // PSN_APPLY: the temporary folder and the update flag, once a utility page has settled them.
    void StoreTempFolder();
    // The common dialog procedure of the utility pages; `make` creates the page's form.
    static INT_PTR Procedure(HWND window, UINT message, WPARAM wp, LPARAM lp, CFormObj* (*make)(),
                             bool notifyCurrentSettings);

    HWND PageWindow() const { return page_; }
    UtilCommon::IUtilComIns* Services() { return services_; }
    UtilCommon::IUtilComProp* PageAdapter() { return adapter_; }

protected:
    void settleTempFolder();

    CElement<IButton>* buttons_ = nullptr;
    IWinObj* windows_ = nullptr;
    HWND page_ = nullptr;
    UtilCommon::CUtilComIns* services_ = nullptr;
    UtilCommon::CUtilComProp* adapter_ = nullptr;
    CommandFactory factory_;
    int pageNumber_;
};

} // namespace WinObj
