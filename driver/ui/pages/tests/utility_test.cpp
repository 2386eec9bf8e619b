// The window list of the utility pages and what the page state of a sheet sets up for them.
#include "entry/page_state.h"
#include "entry/psui_session.h"
#include "pages/utility/form_obj.h"
#include "pages/utility/win_obj.h"

#include "c_data.h"
#include "dev_mode_record.h"
#include "installed_printer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class PageForm : public WinObj::IFormObj {
public:
    explicit PageForm(int page) : page_(page) {}
    int GetPageNumber() override { return page_; }

private:
    int page_;
};

TEST(WindowList, FormsAreFoundByPageAndUnregisteredByPage) {
    WinObj::CWinObj list;
    PageForm printer(1), driver(2), secondPrinter(1);
    EXPECT_EQ(list.FindByPageNumber(1), nullptr);
    list.Unregister(&printer); // an empty list stays as it is
    list.Register(&printer);
    list.Register(&driver);
    list.Register(&secondPrinter);
    EXPECT_EQ(list.FindByPageNumber(1), &printer);
    EXPECT_EQ(list.FindByPageNumber(2), &driver);
    EXPECT_EQ(list.FindByPageNumber(3), nullptr);

    // Unregistering removes every form of that page and closes the gap.
    list.Unregister(&secondPrinter);
    ASSERT_EQ(list.Elements()->GetCount(), 1);
    EXPECT_EQ(list.Elements()->GetAt(0), &driver);
    EXPECT_EQ(list.Elements()->GetAt(1), nullptr);
    EXPECT_EQ(list.Elements()->GetAt(-1), nullptr);
    EXPECT_EQ(list.FindByPageNumber(1), nullptr);
    list.Unregister(nullptr);
    EXPECT_EQ(list.Elements()->GetCount(), 1);
}

TEST(WindowList, EntriesPastTheCapacityAreDropped) {
    std::vector<std::unique_ptr<PageForm>> forms;
    WinObj::CWinObj list;
    for (int i = 0; i < WinObj::kWindowListCapacity + 3; ++i) {
        forms.push_back(std::make_unique<PageForm>(10 + i));
        list.Register(forms.back().get());
    }
    EXPECT_EQ(list.Elements()->GetCount(), WinObj::kWindowListCapacity);
    EXPECT_EQ(list.FindByPageNumber(10 + WinObj::kWindowListCapacity), nullptr);

    WinObj::CElement<PageForm> elements(4);
    for (int i = 0; i < 6; ++i)
        elements.Append(i + 1, forms[size_t(i)].get());
    ASSERT_EQ(elements.GetCount(), 4);
    EXPECT_EQ(elements.EntryAt(3)->number, 4);
    EXPECT_EQ(elements.EntryAt(3)->object, forms[3].get());
    WinObj::CElement<PageForm> none(0);
    EXPECT_FALSE(none.Append(1, forms[0].get()));
    EXPECT_EQ(none.GetCount(), 0);
}

// A utility page's form registered in a window list by hand, without a window.
class RegisteredForm final : public WinObj::CFormObj {
public:
    RegisteredForm(int page, WinObj::IWinObj* list) : CFormObj(902, page, nullptr) {
        windows_ = list;
        list->Register(this);
    }
    void OnInitDialog(HWND, PROPSHEETPAGEW*) override {}
};

TEST(WindowList, AFormLeavesTheListWhenItIsDestroyed) {
    WinObj::CWinObj list;
    auto* printer = new RegisteredForm(1, &list);
    auto* driver = new RegisteredForm(2, &list);
    EXPECT_EQ(list.FindByPageNumber(2), driver);
    delete driver;
    EXPECT_EQ(list.FindByPageNumber(2), nullptr);
    ASSERT_EQ(list.Elements()->GetCount(), 1);
    EXPECT_EQ(list.FindByPageNumber(1), printer);
    delete printer;
    EXPECT_EQ(list.Elements()->GetCount(), 0);
}

// A page state built over a session whose working DEVMODE the test has set.
class SheetPageState : public InstalledPrinter {
protected:
    void TearDown() override {
        if (session)
            FreePsuiSession(session);
        InstalledPrinter::TearDown();
    }
    DriverDevMode& working() { return *reinterpret_cast<DriverDevMode*>(session->working); }
    // A sheet's page state over a working DEVMODE of that paper, user size and scaling word.
    PageState* open(short paper, short width, short length, uint32_t scaling) {
        session = CreatePsuiSession(printer, nullptr, kSessionDocument);
        EXPECT_NE(session, nullptr);
        if (!session)
            return nullptr;
        working().dmPublic.dmPaperSize = paper;
        working().dmPublic.dmPaperWidth = width;
        working().dmPublic.dmPaperLength = length;
        working().pvPaperFlags = scaling;
        auto* state = new PageState{};
        state->session = session;
        session->pageState = state;
        EXPECT_EQ(InitPageState(state, 1), 1);
        return state;
    }
    PsuiSession* session = nullptr;
};

TEST_F(SheetPageState, TheSheetStartsWithItsWindowListAModelPaperForTheUserSizeAndNoLeftoverScaling) {
    // 4 x 6 inches, the size of the model's first 4 x 6 paper 1001.
    PageState* state = open(256, 1016, 1524, 0x40 | 0x0F | 0x100);
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->pageWindows, nullptr);
    EXPECT_EQ(state->pageWindows->Elements()->GetCount(), 0);
    const DriverDevMode& d = *state->settings->GetDevMode();
    EXPECT_EQ(d.dmPublic.dmPaperSize, 1001);
    EXPECT_EQ(d.pvPaperFlags & 0x4Fu, 0u);
    EXPECT_EQ(d.pvPaperFlags & 0x100u, 0x100u);
}

TEST_F(SheetPageState, ScalingWithoutTheMarkerAndAnUnmatchedUserSizeAreKept) {
    PageState* state = open(256, 1000, 1001, 0x0F);
    ASSERT_NE(state, nullptr);
    const DriverDevMode& d = *state->settings->GetDevMode();
    EXPECT_EQ(d.dmPublic.dmPaperSize, 256);
    EXPECT_EQ(d.pvPaperFlags & 0x4Fu, 0x0Fu);
}

} // namespace
