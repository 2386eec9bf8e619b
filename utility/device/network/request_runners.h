// What the routes ask of a printer in one short exchange, over the route record they keep for it, and
// the route support base that owns that record.
#pragma once

#include "socket_proc.h"

#include <cstdint>

namespace romwriter {

// One printer as a route knows it.
struct RouteRecord {
    // 0 not yet known, 1-6 a known print-server type, 7 one not in the list, 255 no print server.
    int32_t printServerKind = 0;
    ConnectionRecord connection;
    int32_t passwordFlag = 0;
    // Request 5: series value, second value, web level, fourth value.
    uint32_t seriesValue = 0;
    uint32_t secondValue = 0;
    uint32_t webLevel = 0;
    uint16_t fourthValue = 0;
    uint8_t* statusBlock = nullptr; // request 0's 512 bytes, owned
    int32_t contentFlags = 0;       // 1 firmware, 2 web content
};

class CNDXUpdateAppBase {
public:
    virtual ~CNDXUpdateAppBase() { FreeRouteRecord(); }
    virtual int32_t Reserved1() { return 0; }
    virtual void Reserved2() {}
    virtual void Reserved3() {}

    // Frees the record's component list and status block, and the record.
    void FreeRouteRecord();
    RouteRecord* Record() const { return record_; }

protected:
    RouteRecord* record_ = nullptr;
};

// One request of the UDP device protocol over a client opened on `connection`: 0 the status block,
// 5, 0x10, 0x100, 0x101, 0x102, 0x2000000, 0x2000001 or 0x4000000 with `argument`; any other: 0xFFFF.
// `keyText` keys the scrambled payloads.
int32_t RunUdpDeviceRequest(const ConnectionRecordHead* connection, uint32_t request, int32_t argument,
                            const char* keyText, uint8_t* reply);
// Whether the printer shows its firmware update page, into the record's update-mode flag.
int32_t RunHttpStatusCheck(RouteRecord* record);
// The set request without a password: whether the printer has one, into the record's password flag.
int32_t RunUdpSetRequest(RouteRecord* record, int32_t keepConnect);

} // namespace romwriter
