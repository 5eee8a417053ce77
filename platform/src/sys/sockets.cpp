// Socket start-up and clean-up, error numbers and closing under the system's names, and
// the device's host name. The other socket calls are Linux's own.
#include "qnzplat/sockets.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "sys/device_internal.h"

#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAVERNOTSUPPORTED 10092

int WSAStartup(WORD version, LPWSADATA data) {
  if (!data) return WSAEFAULT;
  if ((version & 0xFF) < 1) return WSAVERNOTSUPPORTED;
  memset(data, 0, sizeof *data);
  data->wVersion = MAKEWORD(2, 2);
  data->wHighVersion = MAKEWORD(2, 2);
  strcpy(data->szDescription, "Device sockets");
  strcpy(data->szSystemStatus, "Running");
  data->iMaxSockets = 1024;
  data->iMaxUdpDg = 65467;
  return 0;
}

int WSACleanup(void) { return 0; }

int WSAGetLastError(void) {
  switch (errno) {
    case 0: return 0;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    default: return 10000 + errno;  // the system's socket errors are 10000 + the Berkeley number
  }
}

int closesocket(SOCKET s) { return close(s) == 0 ? 0 : SOCKET_ERROR; }

int PlatGetHostName(char* name, int size) {
  std::string host = PlatSettingString("hostname", "QuendraDevice");
  if (!name || size <= 0 || (size_t)size < host.size() + 1) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  memcpy(name, host.c_str(), host.size() + 1);
  return 0;
}
