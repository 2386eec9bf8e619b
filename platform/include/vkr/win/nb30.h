// NetBIOS: the adapter enumeration, reset and adapter status of the machine's one network adapter.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_NB30_H
#define VKR_INCLUDE_VKR_WIN_NB30_H

#include "vkr/win/types.h"

typedef UCHAR* PUCHAR;

#define NCBNAMSZ 16
#define MAX_LANA 254

#define NCBRESET 0x32
#define NCBASTAT 0x33
#define NCBENUM 0x37

#define NRC_GOODRET 0x00
#define NRC_BUFLEN 0x01
#define NRC_ILLCMD 0x03
#define NRC_BRIDGE 0x23

typedef struct _NCB {
    UCHAR ncb_command;
    UCHAR ncb_retcode;
    UCHAR ncb_lsn;
    UCHAR ncb_num;
    PUCHAR ncb_buffer;
    WORD ncb_length;
    UCHAR ncb_callname[NCBNAMSZ];
    UCHAR ncb_name[NCBNAMSZ];
    UCHAR ncb_rto;
    UCHAR ncb_sto;
    void(CALLBACK* ncb_post)(struct _NCB*);
    UCHAR ncb_lana_num;
    UCHAR ncb_cmd_cplt;
    UCHAR ncb_reserve[18];
    HANDLE ncb_event;
} NCB, *PNCB;

typedef struct _LANA_ENUM {
    UCHAR length;
    UCHAR lana[MAX_LANA + 1];
} LANA_ENUM, *PLANA_ENUM;

typedef struct _ADAPTER_STATUS {
    UCHAR adapter_address[6];
    UCHAR rev_major;
    UCHAR reserved0;
    UCHAR adapter_type;
    UCHAR rev_minor;
    WORD duration;
    WORD frmr_recv;
    WORD frmr_xmit;
    WORD iframe_recv_err;
    WORD xmit_aborts;
    DWORD xmit_success;
    DWORD recv_success;
    WORD iframe_xmit_err;
    WORD recv_buff_unavail;
    WORD t1_timeouts;
    WORD ti_timeouts;
    DWORD reserved1;
    WORD free_ncbs;
    WORD max_cfg_ncbs;
    WORD max_ncbs;
    WORD xmit_buf_unavail;
    WORD max_dgram_size;
    WORD pending_sess;
    WORD max_cfg_sess;
    WORD max_sess;
    WORD max_sess_pkt_size;
    WORD name_count;
} ADAPTER_STATUS, *PADAPTER_STATUS;
static_assert(sizeof(LANA_ENUM) == 256 && sizeof(ADAPTER_STATUS) == 60);

// NCBENUM lists one adapter (none with the machine setting netbios_adapter = none), NCBRESET resets it
// and NCBASTAT with the call name "*" answers its status, whose address is netbios_adapter
// (six hexadecimal bytes separated by ":" or "-") or the machine's Ethernet address; any other command
// answers NRC_ILLCMD. The answer is also left in ncb_retcode.
VKR_API UCHAR Netbios(PNCB pncb);
#endif // VKR_INCLUDE_VKR_WIN_NB30_H
