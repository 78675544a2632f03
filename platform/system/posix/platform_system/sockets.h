#pragma once

// in_addr, getaddrinfo, inet_pton and the poll flags, from where this system
// declares them.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
