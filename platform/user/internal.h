// Internal state of the window layer: windows, classes, per-thread queues and the one lock over them.
#pragma once

#include "robot.h"
#include "vkr/resource_access.h"
#include "kernel/waitable.h"
#include "vkr/win/types.h"
#include "vkr/win/user.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vkr::user {

struct Queue;

struct Class {
    std::u16string name;
    WNDPROC proc = nullptr;
    UINT style = 0;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr, iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::vector<uint8_t> extra;
    ATOM atom = 0;
    bool system = false;
};

// State a control class keeps beside the window.
struct ControlState {
    virtual ~ControlState() = default;
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<Class> cls;
    WNDPROC proc = nullptr;
    DWORD style = 0, exStyle = 0;
    HWND parent = nullptr, owner = nullptr;
    std::vector<HWND> children; // z-order, top first
    std::u16string text;
    RECT rect{}; // in the parent's client coordinates (the screen for top-level windows)
    LONG_PTR id = 0, userData = 0;
    HINSTANCE instance = nullptr;
    HMENU menu = nullptr;
    HFONT font = nullptr;
    std::vector<uint8_t> extra;
    std::vector<std::pair<std::u16string, HANDLE>> props;
    std::shared_ptr<Queue> queue;
    DWORD threadId = 0;
    bool destroying = false;
    HWND lastFocus = nullptr; // a top-level window's: its window that last had the keyboard focus
    // Dialogs.
    bool dialog = false, ended = false;
    INT_PTR endResult = 0;
    std::u16string templateName; // "#123" for an id
    bool messageBox = false;
    UINT messageBoxType = 0;
    std::shared_ptr<ControlState> control;
    int scrollPos[2] = {0, 0}, scrollMin[2] = {0, 0}, scrollMax[2] = {100, 100};
    UINT scrollPage[2] = {0, 0};
};

struct SendItem {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false, failed = false, notifyOnly = false;
    std::condition_variable* wake = nullptr; // the sender's queue (or remote waiter) to wake when done
    std::shared_ptr<void> keep;              // whatever the send's lParam points into
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    uint64_t due;
};

// The keyboard and pointer as they stood when the robot posted an input message; GetKeyState answers
// from it while the program handles that message.
struct InputSnapshot {
    HWND hwnd = nullptr;
    UINT msg = 0;
    uint8_t keys[256] = {};
    POINT pt{};
};

struct Queue : Waitable {
    DWORD threadId = 0;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SendItem>> sends;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    bool alive = true;
    bool idleSignalled = false;
    HWND focus = nullptr, active = nullptr;
    int inSend = 0;
    DWORD lastMessageTime = 0;
    std::condition_variable cv;
    const char* kindName() const override { return "message queue"; }
    State check(bool take, uint64_t mark) override;
    UINT wakeMask = QS_ALLINPUT;
    std::deque<InputSnapshot> input; // of the robot's posted input still in `posted`
    uint64_t idleTicks = 0, takenAtTick = 0;
};

// The one lock over windows, classes and queues. Window procedures never run under it.
std::mutex& lock();
// Woken whenever windows appear, go or change text/visibility; the robot waits on it.
std::condition_variable& changed();
void notifyChanged();

std::shared_ptr<Window> find(HWND hwnd); // takes the lock
std::shared_ptr<Window> findLocked(HWND hwnd);
std::shared_ptr<Queue> currentQueue();
DWORD currentThread();
std::vector<std::shared_ptr<Window>> allWindowsLocked();

// Sends within this process (the calling thread serves incoming sends while it waits). timeoutMs
// INFINITE waits without end. False when the window is gone or the time ran out (last error set).
bool sendLocal(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result, DWORD timeoutMs);
// Waits on the current queue, serving its incoming sends, until pred holds or the deadline passes.
bool waitServing(const std::function<bool()>& pred, uint64_t deadline);
// Sends a control notification to the parent: WM_COMMAND(id, code).
void notifyParent(HWND control, UINT code);
LRESULT callProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// ANSI procedures (ansi.cpp): whether one is, and a wide message handed to one in the ANSI form.
bool isAnsiProc(WNDPROC proc);
LRESULT callAnsiProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// WM_PRINT's default: the window as seen, drawn into dc (robot_picture.cpp).
LRESULT printWindow(HWND h, HDC dc, LPARAM flags);
// WH_MSGFILTER hooks for a message of a modal loop; nonzero when a hook took the message.
LRESULT callMessageFilter(MSG* m, int code);

template <class T> T* controlState(HWND hwnd) {
    auto w = find(hwnd);
    if (!w)
        return nullptr;
    std::lock_guard g(lock());
    if (!w->control)
        w->control = std::make_shared<T>();
    return dynamic_cast<T*>(w->control.get());
}

ATOM registerClass(const WNDCLASSEXW* wc, bool system);
// Registers the classes of the standard and common controls (once).
void registerSystemClasses();
void registerControlClasses();
void registerCommonControlClasses();
LRESULT CALLBACK dialogProc(HWND, UINT, WPARAM, LPARAM);

// Messages the robot sends to controls to play the user. They stay below WM_USER, in a range Windows
// leaves unused, so that no program's own message meets them.
constexpr UINT kRobotType = 0x03F0;   // lParam: const std::u16string*
constexpr UINT kRobotSelect = 0x03F1; // wParam: index
constexpr UINT kRobotClick = 0x03F2;
// The property of a picture static that holds the bitmap the dialog manager loaded from its template.
inline constexpr const char16_t* kTemplateImageProp = u"VkrTemplateImage";

// Across processes.
namespace remote {
bool isForeign(HWND hwnd);
void publish(const Window& w); // top-level windows only
void unpublish(HWND hwnd);
HWND find(std::u16string_view cls, bool anyClass, std::u16string_view title, bool anyTitle);
void enumerate(std::vector<HWND>& out);
bool post(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
bool send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result, DWORD timeoutMs);
DWORD processOf(HWND hwnd);
// The machine-wide number of a registered message name (0xC000..0xFFFF), the same in every process.
UINT registerMessage(std::u16string_view name);
// Answers the one request another process wrote on the connection fd, then closes it.
void serve(int fd);
// Whether the process runs (an ended one not yet reaped counts as gone).
bool processAlive(DWORD pid);
// The processes of the machine, other than this one, that have top-level windows.
std::vector<DWORD> processes();
// One robot request (wire-encoded words) carried out in process pid; false when it cannot be reached.
bool robotCall(DWORD pid, const std::string& request, std::string& reply);
// The first window of this process that matches, without waiting (robot.cpp).
HWND firstLocalWindow(const robot::Query& query);
// Whether the window (a child window too) exists in its process (robot_remote.cpp).
bool windowExists(HWND hwnd);
// A pop-up menu record as words of a robot reply, and back from the words at `from`.
std::vector<std::string> popupWords(const robot::PopupMenu& menu);
robot::PopupMenu popupOf(const std::vector<std::string>& words, size_t from);
// Carries out a robot request of another process here (robot_remote.cpp).
std::string serveRobot(std::string_view request);
} // namespace remote

HWND makeHandle();

// Input (input.cpp). Called under the lock when a posted message leaves the queue, and when the queue
// has nothing more for its thread.
void inputTaken(Queue& q, const MSG& m);
void inputIdle(Queue& q);
// The default handling of the input messages; false when msg is none of them.
bool defaultInputProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);
// The list view's pointer, keyboard, geometry and owner draw (listview_input.cpp).
bool listViewInput(HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);
// The capture goes with its window.
void inputWindowGone(HWND hwnd);

// Dialogs from parsed templates (templateName "#id" or a name, for the robot), and the modal loop that
// runs until EndDialog, disabling the owner meanwhile.
HWND createDialog(HINSTANCE inst, const resources::DialogTemplate& t, std::u16string templateName,
                  HWND parent, DLGPROC proc, LPARAM param);
bool loadTemplate(HINSTANCE inst, LPCWSTR name, resources::DialogTemplate& t, std::u16string& id);
INT_PTR runModal(HWND dialog, HWND owner);
// How many modal loops this process has entered: a robot click served for another process returns once a
// loop its handler opened waits for input.
unsigned modalLoopsEntered();

// Message boxes: answers queued by the robot, whether boxes wait for it, and the record of every box.
struct BoxRecord {
    std::u16string caption, text;
    UINT type;
    int answer;
};
extern std::mutex& gBoxLock;
extern std::deque<int>& gQueuedAnswers;
extern bool gHoldBoxes;
extern std::vector<BoxRecord>& gBoxes;
// Commands the robot chose ahead for pop-up menus, and the last menu shown (under gBoxLock).
extern std::deque<UINT>& gPopupAnswers;
extern robot::PopupMenu& gLastPopup;
bool menuCommandEnabled(HMENU menu, UINT id, bool* found);
// The menu bar a display shows above a window with a menu (menu.cpp): its height, and its picture at the
// window's width with the item the person is on marked. The window layer itself keeps no menu bar.
int menuBarHeight();
robot::Image menuBarPicture(HWND h, int width);
// The person works the window's menu bar on the display, from a press on it (at a point of the screen), a
// marked letter typed with Alt, or neither (F10 or Alt alone). Nothing happens without a display.
void trackMenuBar(HWND frame, const POINT* press, char16_t key);
// The machine's notification-area icon of this owner and id (shell.cpp); false when there is none.
bool trayIconOf(HWND window, UINT id, robot::TrayIcon& icon);

} // namespace vkr::user
