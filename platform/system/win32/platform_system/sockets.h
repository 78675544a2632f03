#pragma once

// in_addr, getaddrinfo, inet_pton and the poll flags, from where this system
// declares them.
#include <winsock2.h>
#include <ws2tcpip.h>
