// What "\\.\NAME" and "\\?\usb#..." open: an alias's target, a host controller, a bus interface, or a node
// in <machine>/dev/ (a socket served over the device-node protocol, or a link to a terminal). Host
// devices are reached only through links, and only when the machine allows them.
#include "devices/dosdevices.h"
#include "devices/node.h"
#include "devices/serial.h"
#include "base/handles.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vkr::devices {

namespace {

// The arguments of one open, passed along unchanged so that an alias leading to a path can repeat
// the same open on its target.
struct Request {
    DWORD access;
    DWORD share;
    DWORD disposition;
    DWORD flags;
};

HANDLE failOpen(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    // The cast to unsigned char is needed because toupper is undefined for a negative char other
    // than EOF.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// With separators excluded and "." and ".." refused, an accepted part names one entry of one
// directory. The empty part fails too, which makes openNode reject a name that ends in a
// backslash.
bool plainPart(std::string_view s) {
    if (s.empty() || s.size() > 64 || s == "." || s == "..")
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
              c == '-' || c == '$' || c == '.'))
            return false;
    return true;
}

bool hostDevicesAllowed() {
    std::string v = machine::setting("HOST_DEVICES");
    // Three spellings count as consent; other text leaves host devices closed.
    return v == "yes" || v == "YES" || v == "Yes";
}

// Device names do not mind case: the entry of dir that is name, exactly or else ignoring case.
fs::path withNameNoCase(const fs::path& dir, const std::string& name) {
    fs::path exact = dir / name;
    struct stat st;
    // lstat also finds a link whose target is gone, so an exact name wins even then, and openLink
    // reports the dead link.
    if (::lstat(exact.c_str(), &st) == 0)
        return exact;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string entry = it->path().filename().string();
        // Equal length plus a matching prefix means the names differ in case at most.
        if (entry.size() == name.size() && startsWithNoCase(entry, name))
            return it->path();
    }
    // With no match, or a directory that can't be read, the exact path goes back and the caller's
    // lstat reports it as missing.
    return exact;
}

HANDLE insert(std::shared_ptr<DeviceObject> object, DWORD access) {
    return handles::insert(std::move(object), 0, access);
}

// A link in <machine>/dev/: a pseudo-terminal always; host devices only when allowed.
HANDLE openLink(const fs::path& node, const Request& r) {
    char resolved[PATH_MAX];
    // realpath follows the whole chain of links, so the checks below judge the device at its end
    // and not the link's own text.
    if (!::realpath(node.c_str(), resolved))
        return failOpen(ERROR_FILE_NOT_FOUND);
    std::string target = resolved;
    enum { serial, stream } kind;
    // Pseudo-terminal slaves are /dev/pts/<n>; the multiplexer beside them is no line.
    if (target.compare(0, 9, "/dev/pts/") == 0 && target.size() > 9 &&
        target.find_first_not_of("0123456789", 9) == std::string::npos)
        kind = serial;
    else if (hostDevicesAllowed() && target.compare(0, 8, "/dev/tty") == 0)
        kind = serial;
    else if (hostDevicesAllowed() &&
             (target.compare(0, 11, "/dev/usb/lp") == 0 || target.compare(0, 11, "/dev/hidraw") == 0))
        kind = stream;
    else
        return failOpen(ERROR_ACCESS_DENIED);
    int mode = files::wantsWrite(r.access) ? (files::wantsRead(r.access) ? O_RDWR : O_WRONLY) : O_RDONLY;
    // O_NOCTTY keeps the terminal from becoming the process's controlling terminal. O_NONBLOCK
    // leaves waiting to the transfer loops, which have their own deadlines and cancellation.
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd = ::open(target.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failOpen(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    struct stat st;
    // The type is checked on the open descriptor, since the path may have changed after it was
    // resolved.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || (kind == serial && !::isatty(fd))) {
        ::close(fd);
        return failOpen(ERROR_ACCESS_DENIED);
    }
    bool overlapped = r.flags & FILE_FLAG_OVERLAPPED;
    std::shared_ptr<DeviceObject> object;
    // From here the object holds fd, so the later failure return must not close it: SerialLine
    // does that in its destructor.
    if (kind == serial)
        object = std::make_shared<SerialLine>(fd, r.access, overlapped);
    else
        object = std::make_shared<HostStream>(fd, r.access, overlapped);
    // Device and inode number identify the device itself, so two links that lead to it are checked
    // for sharing as one.
    if (DWORD e = object->share().acquire(st.st_dev, st.st_ino, r.access, r.share))
        return failOpen(e);
    return insert(object, r.access);
}

// A node by its name below <machine>/dev/ ("USB001", "VKUSB001\VK").
HANDLE openNode(const std::string& name, const Request& r, bool* handled) {
    // "VKUSB001\VK" has its backslash at 8 and splits into "VKUSB001" and "VK". A further
    // backslash stays in second, where plainPart refuses it.
    size_t slash = name.find('\\');
    std::string first = name.substr(0, slash);
    std::string second = slash == std::string::npos ? std::string() : name.substr(slash + 1);
    if (!plainPart(first) || (slash != std::string::npos && !plainPart(second)) || first == "usb") {
        *handled = true;
        return failOpen(ERROR_FILE_NOT_FOUND);
    }
    fs::path node = withNameNoCase(machine::root() / "dev", first);
    if (!second.empty())
        node = withNameNoCase(node, second);
    struct stat st;
    if (::lstat(node.c_str(), &st) != 0) {
        *handled = true;
        return failOpen(ERROR_FILE_NOT_FOUND);
    }
    // Files and pipes in dev/ stay files: a test or a user may catch a port's output there.
    if (!S_ISSOCK(st.st_mode) && !S_ISLNK(st.st_mode))
        return nullptr;
    *handled = true;
    // The node exists by now, so CREATE_NEW must fail as it does for an existing file.
    if (r.disposition == CREATE_NEW)
        return failOpen(ERROR_FILE_EXISTS);
    if (S_ISLNK(st.st_mode))
        return openLink(node, r);
    std::optional<BusInterface> description;
    Bus bus = loadBus();
    // The description is copied because i points into the local bus, which is gone when this
    // function returns.
    if (const BusInterface* i = bus.findDeviceNode(first))
        description = *i;
    auto object = std::make_shared<NodeObject>(node, r.access, (r.flags & FILE_FLAG_OVERLAPPED) != 0,
                                               std::move(description));
    if (DWORD e = object->share().acquire(st.st_dev, st.st_ino, r.access, r.share))
        return failOpen(e);
    if (DWORD e = object->probe())
        return failOpen(e);
    return insert(object, r.access);
}

HANDLE openController(int n, const Request& r) {
    Bus bus = loadBus();
    if (bus.findController(n) < 0)
        return failOpen(ERROR_FILE_NOT_FOUND);
    // A hub object is named by its controller number with an empty instance id, or by -1 with an
    // instance id as in openInterface.
    return insert(std::make_shared<UsbHubObject>(n, std::string(), r.access), r.access);
}

// "\\?\usb#vid_04b8&pid_0e10#serial#{guid}" with "\VK" or "\DM" after the maker's driver interfaces.
HANDLE openInterface(const std::string& path, const Request& r) {
    // The text through the first '}' identifies the interface and the remainder picks a node below
    // it: "...{guid}\VK" gives "...{guid}" and "\VK".
    size_t brace = path.find('}');
    std::string base = brace == std::string::npos ? path : path.substr(0, brace + 1);
    std::string rest = brace == std::string::npos ? std::string() : path.substr(brace + 1);
    Bus bus = loadBus();
    const BusInterface* i = bus.findPath(base);
    if (!i)
        return failOpen(ERROR_FILE_NOT_FOUND);
    if (i->cls == InterfaceClass::hub) {
        if (!rest.empty())
            return failOpen(ERROR_FILE_NOT_FOUND);
        return insert(std::make_shared<UsbHubObject>(-1, bus.nodes[i->node].instanceId, r.access), r.access);
    }
    std::string node = i->deviceNode;
    if (i->cls == InterfaceClass::vkusb) {
        if (rest.size() < 2 || rest[0] != '\\')
            return failOpen(ERROR_FILE_NOT_FOUND);
        // rest keeps its backslash, so "VKUSB001" becomes "VKUSB001\VK", the form that openNode
        // splits.
        node += rest;
    } else if (!rest.empty()) {
        return failOpen(ERROR_FILE_NOT_FOUND);
    }
    bool handled = false;
    HANDLE h = openNode(node, r, &handled);
    // openNode leaves handled false for a plain file in dev/. An interface path has no file to
    // fall back on, so that counts as not found.
    return handled ? h : failOpen(ERROR_FILE_NOT_FOUND);
}

thread_local int aliasDepth = 0;

HANDLE openName(const std::string& name, const Request& r, bool* handled);

// What an alias names: a node ("\Device\NAME", the spooler's pipe of a port, which leads to the port
// itself here) or a path ("\??\...").
HANDLE openTarget(const std::string& target, const Request& r) {
    static constexpr std::string_view kPipe = "\\Device\\NamedPipe\\Spooler\\";
    static constexpr std::string_view kDevice = "\\Device\\";
    static constexpr std::string_view kDos = "\\??\\";
    bool handled = false;
    HANDLE h = nullptr;
    if (aliasDepth > 4)
        return failOpen(ERROR_FILE_NOT_FOUND);
    ++aliasDepth;
    // kPipe must be tried first, because it also begins with kDevice.
    // "\Device\NamedPipe\Spooler\LPT1" becomes "LPT1" and goes to openName, which looks up no
    // aliases.
    if (startsWithNoCase(target, kPipe))
        h = openName(target.substr(kPipe.size()), r, &handled);
    else if (startsWithNoCase(target, kDevice))
        h = openName(target.substr(kDevice.size()), r, &handled);
    else if (startsWithNoCase(target, kDos)) {
        std::u16string path = toUtf16(target.substr(kDos.size()));
        h = CreateFileW(path.c_str(), r.access, r.share, nullptr, r.disposition, r.flags, nullptr);
        handled = true;
    }
    --aliasDepth;
    if (!handled)
        return failOpen(ERROR_FILE_NOT_FOUND);
    return h;
}

HANDLE openName(const std::string& name, const Request& r, bool* handled) {
    // One or two digits are accepted: "HCD0" is controller 0, while "HCD100" is too long and goes
    // on as a node name.
    if (name.size() > 3 && startsWithNoCase(name, "HCD") &&
        name.find_first_not_of("0123456789", 3) == std::string::npos && name.size() <= 5) {
        *handled = true;
        return openController(std::atoi(name.c_str() + 3), r);
    }
    return openNode(name, r, handled);
}

// full must begin with a four-character prefix, whose third character tells the two forms apart. A
// null result with handled left untouched tells the caller that the name was not taken as a
// device.
HANDLE openDevice(std::u16string_view full, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                  bool* handled) {
    std::string name = toUtf8(full.substr(4));
    for (char& c : name)
        if (c == '/')
            c = '\\';
    Request r{access, share, disposition, flags};
    if (full[2] == u'?') {
        if (name.find('#') == std::string::npos)
            return nullptr; // a long path, not a device
        *handled = true;
        return openInterface("\\\\?\\" + name, r);
    }
    if (name.find('\\') == std::string::npos && plainPart(name)) {
        // With "\Device\NamedPipe\Spooler\LPT1" ahead of "\Device\LPT1", the first is followed.
        // With "\Device\LPT1" in front, LPT1 goes straight to openName.
        std::vector<std::string> targets = dosTargets(name);
        // The node's own target comes last; anything before it is a pushed definition.
        if (!targets.empty() && targets.front() != "\\Device\\" + name) {
            *handled = true;
            return openTarget(targets.front(), r);
        }
    }
    return openName(name, r, handled);
}

// The comma expression registers openDevice during static initialisation; the constant exists for
// that side effect.
const bool openerInstalled = (files::setDeviceOpener(openDevice), true);

} // namespace

} // namespace vkr::devices
