/*
 * Passes a URL to the one handler shared by the process if it is set, else to QDesktopServices.
 */
#include "DesktopOpener.h"

#include <QDesktopServices>

namespace {
DesktopOpener::Handler& handler()
{
    static DesktopOpener::Handler h;
    return h;
}
} // namespace

bool DesktopOpener::open(const QUrl& url)
{
    if (handler()) {
        return handler()(url);
    }
    return QDesktopServices::openUrl(url);
}

void DesktopOpener::setHandler(Handler h)
{
    handler() = std::move(h);
}
