// What one connection to raw port 9100 carries, told from its first bytes.
#pragma once

#include "status_state.h"

namespace sim {

enum class RawKind { PrintJob, FirmwareRecords, Package, Check };

// `head` is the connection's first bytes, `whole` true when the client shut its side after them. A
// check command of [net-commands] is one whole connection; `reply` then gets its scripted answer.
RawKind classifyRaw(const Bytes& head, bool whole, const State& st, Bytes& reply);
const char* rawKindName(RawKind k);

// Ends a print job's connection. A port that only carries the job has no status to tell a refusal by, so
// the printer says it in one line ("refused: " and the reason) before its orderly close.
void endJobConnection(int fd, const std::string& refusal);

} // namespace sim
