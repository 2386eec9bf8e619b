// The void image registration: dialog 419 chooses the BMP, the wait dialog 421 runs the worker that
// prints it into a file, has the converter make a package of it and hands that to Romwriter.
#pragma once
#include "registered_image.h"
#include "setting_dialogs.h"
#include "ut_dialog.h"

// The last registration's outcome: 4 registered, 5 not registered, 1 no image.
int UtVoidImageResult();

// Dialog 419.
class CImageFileDialog : public CSettingDialog {
public:
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
    CRegisteredImage* image = nullptr;

private:
    void refuse(UINT message);
};

// The open-file dialog of the browse button: 1 with the chosen path in the image.
int ChooseVoidImageFile(CRegisteredImage& image, HWND owner, CUtContext& context);

struct CImagePrintJob {
    CUtContext* context = nullptr;
    HWND dialog = nullptr;
    CRegisteredImage* image = nullptr;
    WCHAR printFile[MAX_PATH] = {};
    WCHAR packageFile[MAX_PATH] = {};
};

// 1 when the image was printed into the job's print file, its job id in `jobId`.
int PrintRegisteredImage(CImagePrintJob& job, CRegisteredImage& image, DWORD* jobId);

// Dialog 421: the wait, which the user cannot break off.
class CAidVoidDialog : public CUtWorkerDialog {
public:
    CAidVoidDialog() : CUtWorkerDialog(u"AidVoidEvent") {}
    // 2 without an image or the event, 399 without the worker.
    INT_PTR DoModal(CUtContext* context, HWND owner, UINT templateId) override;
    DWORD WorkerMain() override;
    BOOL OnInitDialog(HWND w, WPARAM wParam, LPARAM lParam) override;
    void OnCommand(HWND w, WPARAM id, LPARAM lParam) override;
    LRESULT OnUser27(HWND w, WPARAM wParam, LPARAM lParam) override;

    CRegisteredImage* image = nullptr;
    // Longest wait for the print job to leave the queue before the converter reads its file.
    DWORD despoolLimitMs = 120000;

private:
    bool registerImage();
    bool waitForDespool(DWORD jobId);
};
