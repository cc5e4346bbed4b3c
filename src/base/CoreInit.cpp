#include "CoreInit.h"

#include <QtGlobal>

#include <curl/curl.h>
#include <gmime/gmime.h>
#include <mutex>
#include <sodium.h>

void initCore()
{
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        g_mime_init();
        if (sodium_init() < 0) {
            qFatal("libsodium could not be initialised");
        }
    });
}
