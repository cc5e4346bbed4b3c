/*
 * Answers through the POSIX call isatty; a negative handle is never a terminal.
 */
#include "Terminal.h"

#include <unistd.h>

bool isTerminal(int handle)
{
    return handle >= 0 && isatty(handle) != 0;
}
