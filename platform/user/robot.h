// The UI robot: how tests, and a person at a terminal, play the user. It finds windows and dialogs,
// reads their controls, types, clicks, selects, closes and answers message boxes. Every action goes to
// the window's own thread as the user's input would, so the program sees the notifications a user
// causes. Waits run on the process clock (vkr/clock.h): in virtual time they end only when it advances.
//
// Every call that takes a window works on the windows of any process of the machine: a window of another
// process is acted on by that process, reached through its socket in the machine's run folder. The waits
// look at the windows of every process.
#pragma once

#include "vkr/win/types.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vkr::robot {

inline constexpr uint64_t kDefaultWait = 10000;

// What a window must have to match; empty fields match anything.
struct Query {
    std::u16string title;
    std::u16string className;
    int templateId = 0;      // dialogs made from a template with this id
    bool messageBox = false; // message boxes only
    bool visibleOnly = true;
};

// The first top-level window of the machine that matches, waiting up to timeoutMs; null when none came. A
// template id also matches a dialog inside another window (a property sheet's page).
HWND waitFor(const Query& query, uint64_t timeoutMs = kDefaultWait);
HWND waitForDialog(int templateId, uint64_t timeoutMs = kDefaultWait);
HWND waitForTitle(std::u16string_view title, uint64_t timeoutMs = kDefaultWait);
// A message box that waits for an answer (see holdMessageBoxes).
HWND waitForMessageBox(uint64_t timeoutMs = kDefaultWait);
// Waits until the window is gone or hidden.
bool waitGone(HWND window, uint64_t timeoutMs = kDefaultWait);

// The top-level windows of every process of the machine, this one's first.
struct WindowInfo {
    HWND handle = nullptr;
    DWORD processId = 0;
    std::u16string className, title;
    int templateId = 0; // of a dialog made from a template with a numeric id
    bool visible = false, enabled = false, dialog = false, messageBox = false;
    bool foreground = false; // the foreground window of its process
};
std::vector<WindowInfo> windows();
// What is known of one window (of any process); a null handle in the result when there is none.
WindowInfo info(HWND window);
// The nearest ancestor (or the window itself) that is a dialog; null when there is none.
HWND dialogOf(HWND window);
// The top-level window the window belongs to.
HWND topLevel(HWND window);

// Reading.
HWND item(HWND dialog, int id);
// The control a step on the dialog means by id: the dialog's own, else that of the nearest window
// around it that has one (a property sheet's OK, Cancel and Apply around its page).
HWND control(HWND dialog, int id);
// The first descendant with this class (and text, when given).
HWND child(HWND parent, std::u16string_view className, std::u16string_view text = {});
std::u16string text(HWND window);
std::u16string className(HWND window);
UINT checkState(HWND button);
// The selected index of a list box, combo box, tab control or list view; -1 for none.
int selection(HWND control);
// The items of a list box or combo box; the rows of a list view, their columns separated by tabs.
std::vector<std::u16string> items(HWND listOrCombo);
bool enabled(HWND window);
bool visible(HWND window);

// Acting. False when the control is missing, disabled, or refuses (a read-only edit, a number edit
// given letters, an index out of range).
bool type(HWND edit, std::u16string_view text);
bool click(HWND control);
bool select(HWND control, int index);
bool selectText(HWND control, std::u16string_view itemText);
// Presses the up arrow of an up-down control `steps` times, or the down arrow for a negative count.
bool spin(HWND upDown, int steps);
// Drags the thumb of a track bar to `position` and lets go: WM_HSCROLL (WM_VSCROLL for a vertical bar)
// with TB_THUMBTRACK, TB_THUMBPOSITION and TB_ENDTRACK.
bool slide(HWND trackBar, int position);
// Chooses a command of the window's menu (after WM_INITMENU and WM_INITMENUPOPUP) or of its system menu;
// false when the menu has no such command or it is grayed.
bool chooseMenu(HWND window, UINT commandId);
// The command the next pop-up menu (TrackPopupMenu) returns; without one it is dismissed. With a window,
// the next pop-up menu of the process that owns it.
void answerNextPopupMenu(UINT commandId);
void answerNextPopupMenu(HWND processWindow, UINT commandId);
// The last pop-up menu a process showed (this one without a window): its items, and whether it was
// answered with a command or dismissed. `serial` counts the menus the process showed.
struct PopupMenuItem {
    UINT command = 0;
    std::u16string text;
    bool separator = false, ownerDrawn = false, isDefault = false, grayed = false, checked = false,
         submenu = false;
};
struct PopupMenu {
    std::vector<PopupMenuItem> items;
    UINT chosen = 0;
    bool answered = false;
    unsigned serial = 0;
};
PopupMenu lastPopupMenu(HWND processWindow = nullptr);
bool close(HWND window);

// Has the parent draw an owner-drawn control (WM_DRAWITEM) into dc: a button, static, or item `item` of
// a list or combo box. Returns the parent's answer.
LRESULT drawItem(HWND control, int item, HDC dc);
// The brush the parent gives the control through WM_CTLCOLOR* (the message fits the control's class).
HBRUSH controlColor(HWND control, HDC dc);

// Sends the message to every top-level window of the machine, as the system sends WM_QUERYENDSESSION,
// WM_ENDSESSION and WM_POWERBROADCAST. For the two queries (WM_QUERYENDSESSION, WM_POWERBROADCAST with
// PBT_APMQUERYSUSPEND) it answers whether every window agreed; a window that does not answer within
// timeoutMs is passed over.
bool broadcast(UINT message, WPARAM wParam, LPARAM lParam, uint64_t timeoutMs = kDefaultWait);

// The window tree as text: one line per window, children indented; all top-level windows when null.
std::string dump(HWND root = nullptr);

// Message boxes. Without anything said here each box answers with its default button at once. Answers
// queued here are taken in order; with hold on, boxes wait as windows for answer() (or a click).
void answerNextMessageBox(int answer);
void holdMessageBoxes(bool hold);
// The same for the process that owns the window.
void answerNextMessageBox(HWND processWindow, int answer);
void holdMessageBoxes(HWND processWindow, bool hold);
bool answer(HWND messageBox, int answer);
struct MessageBoxRecord {
    std::u16string caption, text;
    UINT type = 0;
    int answer = 0;
};
std::vector<MessageBoxRecord> messageBoxes();
std::vector<MessageBoxRecord> messageBoxes(HWND processWindow);
void clearMessageBoxes();

// The notification area the whole machine shares: the icons of every process, and their callbacks as a
// click delivers them. An icon goes with its owner's process.
struct TrayIcon {
    HWND window = nullptr;
    DWORD processId = 0;
    UINT id = 0;
    UINT callbackMessage = 0;
    HICON icon = nullptr; // a handle of the owner's process
    // Where the icon came from: "<module>#<resource id>" when it was loaded from a module's resources,
    // else "pixels:<digest>"; empty without an icon.
    std::string iconIdentity;
    int iconWidth = 0, iconHeight = 0;
    std::u16string tip, balloonTitle, balloon;
    bool hidden = false;
    UINT version = 0;
};
std::vector<TrayIcon> trayIcons();
// Posts the icon's callback message with the mouse message (WM_LBUTTONUP, WM_RBUTTONUP, ...).
bool clickTrayIcon(HWND window, UINT id, UINT mouseMessage);
// A click as the shell delivers it: the mouse messages of the click (and of version 4 icons NIN_SELECT or
// WM_CONTEXTMENU), with the keys held while the owner handles them. The pop-up menu the owner opens is
// answered with `menuCommand`, or dismissed when it is 0.
struct TrayClick {
    enum Kind { Left, Right, Double } kind = Left;
    std::vector<UINT> heldKeys; // virtual keys: VK_CONTROL, VK_SHIFT, VK_SPACE
    UINT menuCommand = 0;
};
struct TrayClickResult {
    bool delivered = false;
    bool ownerEnded = false; // the owner's process ended before it answered (a menu's Exit)
    bool menuShown = false;
    PopupMenu menu;
};
TrayClickResult clickTrayIcon(HWND window, UINT id, const TrayClick& how);

// The pointer and the keyboard. Points are in the client coordinates of the window named; the input
// goes where a user's would: to the capture window, else to the window under the pointer after
// WM_NCHITTEST, key presses to the focus. Each message is handled before the next one is played (on
// the window's own thread the robot pumps it). Modifiers are held for the action.
enum Modifier : unsigned { kNone = 0, kShift = 1, kControl = 2, kAlt = 4 };
enum class Button { Left, Right, Middle };
bool moveTo(HWND window, POINT client, unsigned modifiers = kNone);
bool press(HWND window, POINT client, Button button = Button::Left, unsigned modifiers = kNone);
bool release(HWND window, POINT client, Button button = Button::Left, unsigned modifiers = kNone);
bool click(HWND window, POINT client, unsigned modifiers = kNone);
bool doubleClick(HWND window, POINT client, unsigned modifiers = kNone);
bool rightClick(HWND window, POINT client, unsigned modifiers = kNone);
// Press at from, `steps` moves along the line to `to`, release there.
bool drag(HWND window, POINT from, POINT to, int steps = 4, Button button = Button::Left,
          unsigned modifiers = kNone);
// A wheel turn of delta (WHEEL_DELTA a notch) to the focus of the window's thread.
bool wheel(HWND window, int delta, unsigned modifiers = kNone);
// Key presses to the focus of the window's thread (the window itself when nothing has the focus).
bool key(HWND window, UINT vk, unsigned modifiers = kNone);
bool keyDown(HWND window, UINT vk, unsigned modifiers = kNone);
bool keyUp(HWND window, UINT vk, unsigned modifiers = kNone);
// F1 on the focus: WM_HELP unless an accelerator takes it.
bool help(HWND window);
// A right click at the point: WM_CONTEXTMENU in screen coordinates through the default handling.
bool contextMenu(HWND window, POINT client);
struct Pointer {
    POINT position{}; // screen
    HWND capture = nullptr;
};
Pointer pointer();
// Calls of WinHelpW and Beep since the last clear.
struct HelpRequest {
    std::u16string file;
    UINT command = 0;
    ULONG_PTR data = 0;
};
std::vector<HelpRequest> helpRequests();
int beeps();
void clearHelpRequests();

// What the window's client shows: its surface as 0x00RRGGBB pixels, top row first (after a paint pass
// when it is invalid). Empty for a window that never drew.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height
                   ? pixels[(size_t)y * (size_t)width + (size_t)x] & 0xFFFFFF
                   : 0;
    }
};
Image surface(HWND window);
// The window with its children as painted, each at its place: a child that paints shows its surface,
// a standard control that does not is drawn as it would look. The size is the window's.
Image picture(HWND window);
// The same of a window of this process, with or without its children.
Image render(HWND window, bool withChildren);

// Plays a script of dialog steps on the windows of the machine, one step a line (`#` starts a comment):
//   wait dialog ID [MS] | dump | click ID | check ID | select ID INDEX | type ID TEXT | expect ID TEXT |
//   answer BUTTON | png [ID] FILE | close | page INDEX (turns the property sheet around the dialog to
//   its page INDEX, counted from 0)
// Each step is written to out as it runs, with the dialog's dump. Returns 0 when every step passed; 1 at
// the first failing step, named with its line on err; 2 for a script with a syntax error, named with its
// line, in which nothing is run.
int play(std::string_view script, FILE* out, FILE* err);
// A message box button by its name ("ok", "cancel", "yes", "no", "abort", "retry", "ignore", "close",
// "help", "tryagain", "continue", in any case) or its number; 0 for neither.
int buttonId(std::string_view name);

// The path the next open, save or folder dialog returns (a Windows path or a host path).
void answerNextFileDialog(std::u16string_view path);

} // namespace vkr::robot
