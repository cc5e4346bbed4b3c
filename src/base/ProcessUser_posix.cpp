/*
 * Checks the effective user ID, so a set-user-ID root start counts too.
 */
#include "ProcessUser.h"

#include <unistd.h>

bool runningAsSuperuser()
{
    return geteuid() == 0;
}
