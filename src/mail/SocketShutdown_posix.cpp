/*
 * Passes the socket to the POSIX call and reports no result.
 */
#include "SocketShutdown.h"

#include <sys/socket.h>

void shutdownSocket(curl_socket_t socket)
{
    ::shutdown(socket, SHUT_RDWR);
}
