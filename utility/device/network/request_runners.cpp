#include "request_runners.h"

#include "upi_http.h"
#include "upi_onpc.h"

namespace romwriter {

namespace {
constexpr int32_t kRunnerError = 0xFFFF;
}

void CNDXUpdateAppBase::FreeRouteRecord() {
    if (!record_)
        return;
    delete[] record_->connection.components;
    record_->connection.components = nullptr;
    delete[] record_->statusBlock;
    record_->statusBlock = nullptr;
    delete record_;
    record_ = nullptr;
}

int32_t RunUdpDeviceRequest(const ConnectionRecordHead* connection, uint32_t request, int32_t argument,
                            const char* keyText, uint8_t* reply) {
    CUPIONPC client;
    if (int32_t r = client.Open(connection); r != 0)
        return r;
    if (keyText)
        client.SetUdpScrambleKey(keyText);
    switch (request) {
    case 0:
        return client.QueryCommand00(reply, 1);
    case 5:
        return client.QueryCommand05(reply, argument);
    case 0x10:
        return client.QueryCommand10(reply, argument);
    case 0x100:
        return client.QueryCommand100(reply, argument);
    case 0x101:
        return client.QueryCommand101(reply, argument);
    case 0x102:
        return client.QueryCommand102(reply, argument);
    case 0x2000000:
        return client.QueryCommand2000000(reply, argument, 1);
    case 0x2000001:
        return client.QueryCommand2000001(reply, argument);
    case 0x4000000:
        return client.QueryCommand4000000(reply, argument);
    default:
        return kRunnerError;
    }
}

int32_t RunHttpStatusCheck(RouteRecord* record) {
    if (!record)
        return kRunnerError;
    CUPIHTTP client;
    if (int32_t r = client.Open(&record->connection.head); r != 0)
        return r;
    return client.CheckUpdatePage(&record->connection.updateMode);
}

int32_t RunUdpSetRequest(RouteRecord* record, int32_t keepConnect) {
    if (!record)
        return kRunnerError;
    CUPIONPC client;
    if (int32_t r = client.Open(&record->connection.head, keepConnect); r != 0)
        return r;
    return client.SendSetRequest(nullptr, &record->passwordFlag, 0);
}

} // namespace romwriter
