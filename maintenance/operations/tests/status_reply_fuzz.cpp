// Printer replies of any bytes through the status parser, the "ex", cartridge-origin, setting-item
// and busy answers, the device ID's "D4" test and the SNMP message decoder with its reply checks:
// every walk stays inside the reply and ends.
#include "device_channel.h"
#include "device_query.h"
#include "snmp_message.h"
#include "status_reply.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CStatusReply reply; // one parser, so the kept text of field 0x08 is replaced again and again
    const int length = int(size > 65536 ? 65536 : size);
    reply.Parse(data, length);
    UtExAnswer(data, length);
    UtOriginAnswer(data, length);
    int item = 0, state = 0;
    UtSettingItemValue(data, length, size ? data[0] : 0, &item, &state);
    UtListsD4(data, length);
    static CDeviceQuery query;
    query.ParseBusyReply(data, length);
    CSnmpMessage message(data, length);
    const BYTE* value = nullptr;
    int valueLength = 0;
    if (UtReplyOfPacket(message, &value, &valueLength) == 0 && valueLength > 0)
        reply.Parse(value, valueLength);
    return 0;
}
