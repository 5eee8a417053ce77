// Socket calls under their system names, over Linux sockets. The host name comes from the
// device configuration.
#pragma once
#include "types.h"
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))

typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
} WSADATA, *LPWSADATA;

#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEWOULDBLOCK 10035
#define WSAHOST_NOT_FOUND 11001

PLAT_BEGIN_DECLS
PLAT_API int WSAStartup(WORD version, LPWSADATA data);
PLAT_API int WSACleanup(void);
PLAT_API int WSAGetLastError(void);
PLAT_API int closesocket(SOCKET s);
// The device's host name (device configuration); the libc name is left alone.
PLAT_API int PlatGetHostName(char* name, int size);
PLAT_END_DECLS
