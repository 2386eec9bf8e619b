// Windows Sockets 1.1 and the parts of 2.2 the system uses, over the platform's own socket layer (the
// simulated printer network, time-outs on the platform clock). Included by <winsock.h>/<winsock2.h>,
// never by <windows.h>: the names below stand beside the host's own socket names, so a file that uses
// them includes no host socket header.
#pragma once
#ifndef VKR_INCLUDE_VKR_WIN_WINSOCK_H
#define VKR_INCLUDE_VKR_WIN_WINSOCK_H

#include "vkr/win/types.h"

// The host declares fd_set, select and gethostname in headers that almost every file reaches. They
// are read first, so that the Windows forms below can take those names for the rest of the file.
#include <sys/select.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET ((SOCKET)(~(SOCKET)0))
#define SOCKET_ERROR (-1)

#undef FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ZERO
#undef FD_ISSET
#define FD_SETSIZE 64
typedef struct vkr_ws_fd_set {
    u_int fd_count;
    SOCKET fd_array[FD_SETSIZE];
} vkr_ws_fd_set;
#define fd_set vkr_ws_fd_set
typedef vkr_ws_fd_set FD_SET_T, *PFD_SET, *LPFD_SET;

VKR_API int __WSAFDIsSet(SOCKET s, vkr_ws_fd_set* set);
inline void vkr_ws_fd_add(SOCKET s, vkr_ws_fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i)
        if (set->fd_array[i] == s)
            return;
    if (set->fd_count < FD_SETSIZE)
        set->fd_array[set->fd_count++] = s;
}
inline void vkr_ws_fd_remove(SOCKET s, vkr_ws_fd_set* set) {
    for (u_int i = 0; i < set->fd_count; ++i)
        if (set->fd_array[i] == s) {
            for (u_int j = i + 1; j < set->fd_count; ++j)
                set->fd_array[j - 1] = set->fd_array[j];
            --set->fd_count;
            return;
        }
}
#define FD_ZERO(set) (((vkr_ws_fd_set*)(set))->fd_count = 0)
#define FD_SET(s, set) vkr_ws_fd_add((SOCKET)(s), (vkr_ws_fd_set*)(set))
#define FD_CLR(s, set) vkr_ws_fd_remove((SOCKET)(s), (vkr_ws_fd_set*)(set))
#define FD_ISSET(s, set) __WSAFDIsSet((SOCKET)(s), (vkr_ws_fd_set*)(set))

typedef struct in_addr {
    union {
        struct {
            u_char s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        struct {
            u_short s_w1, s_w2;
        } S_un_w;
        ULONG S_addr;
    } S_un;
} IN_ADDR, *PIN_ADDR, *LPIN_ADDR;
#define s_addr S_un.S_addr
#define s_net S_un.S_un_b.s_b1
#define s_host S_un.S_un_b.s_b2
#define s_lh S_un.S_un_b.s_b3
#define s_impno S_un.S_un_b.s_b4

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};
typedef struct sockaddr SOCKADDR, *PSOCKADDR, *LPSOCKADDR;

struct sockaddr_in {
    short sin_family;
    u_short sin_port;
    struct in_addr sin_addr;
    char sin_zero[8];
};
typedef struct sockaddr_in SOCKADDR_IN, *PSOCKADDR_IN, *LPSOCKADDR_IN;
static_assert(sizeof(struct sockaddr_in) == 16);

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};
#define h_addr h_addr_list[0]
typedef struct hostent HOSTENT, *PHOSTENT, *LPHOSTENT;

struct linger {
    u_short l_onoff;
    u_short l_linger;
};
typedef struct linger LINGER, *PLINGER, *LPLINGER;

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

#define AF_UNSPEC 0
#define AF_INET 2
#define PF_INET AF_INET
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3
#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define INADDR_ANY ((ULONG)0x00000000)
#define INADDR_LOOPBACK 0x7f000001
#define INADDR_BROADCAST ((ULONG)0xffffffff)
#define INADDR_NONE 0xffffffff

#define SOL_SOCKET 0xffff
#define SO_DEBUG 0x0001
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_DONTROUTE 0x0010
#define SO_BROADCAST 0x0020
#define SO_LINGER 0x0080
#define SO_OOBINLINE 0x0100
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001

#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define SD_RECEIVE 0x00
#define SD_SEND 0x01
#define SD_BOTH 0x02

#define FIONREAD 0x4004667FL
#define FIONBIO 0x8004667EL

#define WSABASEERR 10000
#define WSAEINTR 10004L
#define WSAEBADF 10009L
#define WSAEACCES 10013L
#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAEMFILE 10024L
#define WSAEWOULDBLOCK 10035L
#define WSAEINPROGRESS 10036L
#define WSAEALREADY 10037L
#define WSAENOTSOCK 10038L
#define WSAEDESTADDRREQ 10039L
#define WSAEMSGSIZE 10040L
#define WSAEPROTOTYPE 10041L
#define WSAENOPROTOOPT 10042L
#define WSAEPROTONOSUPPORT 10043L
#define WSAESOCKTNOSUPPORT 10044L
#define WSAEOPNOTSUPP 10045L
#define WSAEPFNOSUPPORT 10046L
#define WSAEAFNOSUPPORT 10047L
#define WSAEADDRINUSE 10048L
#define WSAEADDRNOTAVAIL 10049L
#define WSAENETDOWN 10050L
#define WSAENETUNREACH 10051L
#define WSAENETRESET 10052L
#define WSAECONNABORTED 10053L
#define WSAECONNRESET 10054L
#define WSAENOBUFS 10055L
#define WSAEISCONN 10056L
#define WSAENOTCONN 10057L
#define WSAESHUTDOWN 10058L
#define WSAETIMEDOUT 10060L
#define WSAECONNREFUSED 10061L
#define WSAEHOSTDOWN 10064L
#define WSAEHOSTUNREACH 10065L
#define WSASYSNOTREADY 10091L
#define WSAVERNOTSUPPORTED 10092L
#define WSANOTINITIALISED 10093L
#define WSAHOST_NOT_FOUND 11001L
#define WSATRY_AGAIN 11002L
#define WSANO_RECOVERY 11003L
#define WSANO_DATA 11004L

// The functions carry their Windows names in code; their symbols are the platform's own, so that the
// host's socket functions stay untouched for everything else in the process.
VKR_API int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
VKR_API int WSACleanup(void);
VKR_API int WSAGetLastError(void);
VKR_API void WSASetLastError(int iError);
VKR_API SOCKET socket(int af, int type, int protocol) __asm__("vkr_ws_socket");
VKR_API int bind(SOCKET s, const struct sockaddr* name, int namelen) __asm__("vkr_ws_bind");
VKR_API int connect(SOCKET s, const struct sockaddr* name, int namelen) __asm__("vkr_ws_connect");
VKR_API int send(SOCKET s, const char* buf, int len, int flags) __asm__("vkr_ws_send");
VKR_API int recv(SOCKET s, char* buf, int len, int flags) __asm__("vkr_ws_recv");
VKR_API int sendto(SOCKET s, const char* buf, int len, int flags, const struct sockaddr* to, int tolen)
    __asm__("vkr_ws_sendto");
VKR_API int recvfrom(SOCKET s, char* buf, int len, int flags, struct sockaddr* from, int* fromlen)
    __asm__("vkr_ws_recvfrom");
VKR_API int shutdown(SOCKET s, int how) __asm__("vkr_ws_shutdown");
VKR_API int closesocket(SOCKET s);
VKR_API int ioctlsocket(SOCKET s, long cmd, u_long* argp);
VKR_API int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen)
    __asm__("vkr_ws_setsockopt");
VKR_API int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen)
    __asm__("vkr_ws_getsockopt");
VKR_API int getsockname(SOCKET s, struct sockaddr* name, int* namelen) __asm__("vkr_ws_getsockname");
VKR_API ULONG inet_addr(const char* cp) __asm__("vkr_ws_inet_addr");
VKR_API char* inet_ntoa(struct in_addr in) __asm__("vkr_ws_inet_ntoa");
VKR_API u_short htons(u_short hostshort) __asm__("vkr_ws_htons");
VKR_API u_short ntohs(u_short netshort) __asm__("vkr_ws_ntohs");
VKR_API ULONG htonl(ULONG hostlong) __asm__("vkr_ws_htonl");
VKR_API ULONG ntohl(ULONG netlong) __asm__("vkr_ws_ntohl");
VKR_API struct hostent* gethostbyname(const char* name) __asm__("vkr_ws_gethostbyname");
VKR_API int vkr_ws_gethostname(char* name, int namelen);
#define gethostname vkr_ws_gethostname
// Time-outs are read on the platform clock. nfds is ignored, as on Windows.
VKR_API int vkr_ws_select(int nfds, vkr_ws_fd_set* readfds, vkr_ws_fd_set* writefds, vkr_ws_fd_set* exceptfds,
                          const struct timeval* timeout);
inline int select(int nfds, vkr_ws_fd_set* readfds, vkr_ws_fd_set* writefds, vkr_ws_fd_set* exceptfds,
                  const struct timeval* timeout) {
    return vkr_ws_select(nfds, readfds, writefds, exceptfds, timeout);
}
#endif // VKR_INCLUDE_VKR_WIN_WINSOCK_H
