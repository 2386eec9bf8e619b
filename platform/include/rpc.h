// RPC runtime: string bindings and binding handles over the machine's local sockets. Calls and servers
// are made through the small interface of <vkr/rpc.h> instead of generated stubs.
#pragma once
#ifndef VKR_INCLUDE_RPC_H
#define VKR_INCLUDE_RPC_H

#include <objbase.h>
#include <windows.h>

typedef void* RPC_BINDING_HANDLE;

#ifndef RPC_S_SERVER_UNAVAILABLE
#define RPC_S_SERVER_UNAVAILABLE 1722L
#endif
#define RPC_S_INVALID_STRING_BINDING 1700L
#define RPC_S_WRONG_KIND_OF_BINDING 1701L
#define RPC_S_INVALID_BINDING 1702L
#define RPC_S_PROTSEQ_NOT_SUPPORTED 1703L
#define RPC_S_INVALID_ENDPOINT_FORMAT 1706L
#define RPC_S_INVALID_NET_ADDR 1707L
#define RPC_S_ALREADY_LISTENING 1713L
#define RPC_S_UNKNOWN_IF 1717L
#define RPC_S_CALL_FAILED 1726L
#define RPC_S_PROCNUM_OUT_OF_RANGE 1745L
#define RPC_X_SS_CONTEXT_MISMATCH 6L
#define RPC_X_BAD_STUB_DATA 1783L

// "protseq:address[endpoint]" (an object UUID and options are accepted but not used); freed with
// RpcStringFreeW.
VKR_API RPC_STATUS RpcStringBindingComposeW(RPC_WSTR ObjUuid, RPC_WSTR ProtSeq, RPC_WSTR NetworkAddr,
                                            RPC_WSTR Endpoint, RPC_WSTR Options, RPC_WSTR* StringBinding);
// "ncalrpc" (an endpoint, or none: the interface picks the socket) and "ncacn_np" with "\pipe\NAME".
VKR_API RPC_STATUS RpcBindingFromStringBindingW(RPC_WSTR StringBinding, RPC_BINDING_HANDLE* Binding);
VKR_API RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* Binding);
#endif // VKR_INCLUDE_RPC_H
