#pragma once

#include <curl/curl.h>

// Ends both directions of a connected socket at once, so a peer in an unknown state is not waited
// on and the connection is never used again. The socket itself is left for its owner to close.
void shutdownSocket(curl_socket_t socket);
