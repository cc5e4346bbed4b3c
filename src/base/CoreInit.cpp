/*
 * Initialises both libraries under one once-flag, so concurrent callers wait for the first to
 * finish.
 */
#include "CoreInit.h"

#include <QtGlobal>

#include <gmime/gmime.h>
#include <mutex>
#include <sodium.h>

void initCore()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_mime_init();
        if (sodium_init() < 0) {
            qFatal("libsodium could not be initialised");
        }
    });
}
