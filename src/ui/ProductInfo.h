#pragma once

#include <QIcon>
#include <QString>

// What the program says about itself: its name and version, and the product values the build sets
// (web page, support address, legal notice, logo, application id).
class ProductInfo
{
public:
    static QString productName();
    // " v" and the major, minor and revision numbers of `version` ("1.02.3" gives " v1.2.3"); a
    // number the version leaves out counts as 0.
    static QString versionText(const QString& version);
    // versionText of this build's version.
    static QString versionText();
    static QString legalNotice();
    static QString webPage();
    static QString supportAddress();
    // The reverse-DNS name the desktop knows the program by.
    static QString appId();
    // The product logo, also the application's and the window's icon.
    static QIcon logo();
    static QString logoResource();
    // Where the user guide lies relative to the program's folder.
    static QString helpFromProgramFolder();
};
