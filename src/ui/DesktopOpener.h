#pragma once

#include <QUrl>

#include <functional>

// Opens a file, a web address or a "mailto:" address with the desktop's default handler, without
// waiting for it. Tests put a handler of their own in its place to see what would be opened.
class DesktopOpener
{
public:
    using Handler = std::function<bool(const QUrl&)>;

    // True when the desktop took the address.
    static bool open(const QUrl& url);
    // Replaces the desktop for this process; an empty handler gives it back.
    static void setHandler(Handler handler);
};
