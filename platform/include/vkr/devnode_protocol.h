// The device-node protocol: how the platform talks to whatever serves a node in <machine>/dev/ (the
// printer emulator, a test's fake device). Constants and frame layout only, so that a server can include
// this without the platform.
//
// A node is a Unix seqpacket socket, mode 0600. A client may hold several connections to one node; each
// connection carries one request at a time and gets exactly one answer to it, so a client that gives up
// on a request (cancelled, timed out) closes that connection. One request and one answer are one packet
// each: a header followed by the payload.
//
// Requests (type, code, payload):
//   write          0     the bytes
//   read           0     u32 byte count the caller can take
//   control        ioctl u32 output size the caller gives, then the input bytes
//   get feature    id    u32 report length (the caller's buffer, the report id byte included)
//   set feature    id    the report (its first byte is the report id)
//   get input      id    u32 report length
//   set output     id    the report
// Answers carry the request's type with kAnswer set, the Win32 error in code (0: done) and the bytes: for
// write, a u32 count taken; for read, control and the report gets, what the caller receives, never more
// than it asked for (a longer answer is refused as malformed).
//
// The simulated USB bus is described by files under <machine>/dev/usb/ (INI form, "key=value"):
//   topology.ini     [HCD<n>] RootPorts=<count>         one section per host controller (\\.\HCD<n>)
//                    [Hub <location>] Ports=<count> Service=<driver service> VendorId= ProductId=
//   dev-<loc>.ini    one attached device, written by its server while it runs:
//                    [Device] Pid=<server process> Hub=<location> Port=<port> InternalHubPorts=<count>
//                    [Function <k>] Port=<port on the internal hub, when there is one> VendorId=
//                        ProductId= BcdDevice= Serial= String1= String2= ...
//                    [Function <k> Interface <m>] Class=printer|hid|vkusb|disc Node=<node name>
//                        printer: BaseName= PortNumber=
//                        hid: InputLength= OutputLength= FeatureLength= FeatureCaps=<id>:<count>,...
//                        vkusb: the node is a folder holding the sub-nodes VK and DM
// A location names a hub: "<controller>" for a root hub, then ".<port>" per hub below it ("1.2" is the
// hub on port 2 of the second controller's root hub). Numbers are decimal or 0x hexadecimal.
#pragma once
#ifndef VKR_INCLUDE_VKR_DEVNODE_PROTOCOL_H
#define VKR_INCLUDE_VKR_DEVNODE_PROTOCOL_H

#include <cstdint>

namespace vkr::devnode {

struct FrameHeader {
    uint32_t length; // payload bytes after the header
    uint16_t type;
    uint16_t flags; // none defined; senders write 0
    uint32_t code;  // request: the control code or report id; answer: the Win32 error
};
static_assert(sizeof(FrameHeader) == 12);

inline constexpr uint32_t kHeaderSize = 12;
// The largest payload either side sends or takes (a packet must fit the socket's buffer).
inline constexpr uint32_t kMaxPayload = 64 * 1024;

inline constexpr uint16_t kWrite = 1;
inline constexpr uint16_t kRead = 2;
inline constexpr uint16_t kControl = 3;
inline constexpr uint16_t kGetFeature = 4;
inline constexpr uint16_t kSetFeature = 5;
inline constexpr uint16_t kGetInput = 6;
inline constexpr uint16_t kSetOutput = 7;
inline constexpr uint16_t kAnswer = 0x8000;

} // namespace vkr::devnode
#endif // VKR_INCLUDE_VKR_DEVNODE_PROTOCOL_H
