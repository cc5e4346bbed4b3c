/*
 * Supplies the program's name, version and other product values, most of them UTF-8 texts fixed by
 * macros at build time. The logo also needs its resources registered, which logoResource() does
 * before it returns the path.
 */
#include "ProductInfo.h"

#include "ProductSettings.h"
#include "base/Prompter.h"

#include <QVersionNumber>

static void initProductResources()
{
    // The resources live in a static library, so the linker needs to be told to keep them.
    Q_INIT_RESOURCE(product);
}

QString ProductInfo::productName()
{
    return programTitle();
}

QString ProductInfo::versionText(const QString& version)
{
    // Parsing to numbers drops leading zeros and any suffix: "2.05-beta" gives " v2.5.0". The
    // leading space lets the text follow the product name directly.
    const QVersionNumber v = QVersionNumber::fromString(version);
    return QStringLiteral(" v%1.%2.%3").arg(v.majorVersion()).arg(v.minorVersion()).arg(v.microVersion());
}

QString ProductInfo::versionText()
{
    return versionText(QStringLiteral(BRV_VERSION));
}

QString ProductInfo::legalNotice()
{
    return QString::fromUtf8(BRV_PRODUCT_LEGAL_NOTICE);
}

QString ProductInfo::webPage()
{
    return QString::fromUtf8(BRV_PRODUCT_WEB_PAGE);
}

QString ProductInfo::supportAddress()
{
    return QString::fromUtf8(BRV_PRODUCT_SUPPORT_EMAIL);
}

QString ProductInfo::appId()
{
    return QString::fromUtf8(BRV_PRODUCT_APP_ID);
}

QString ProductInfo::logoResource()
{
    static const bool initialised = [] {
        initProductResources();
        return true;
    }();
    Q_UNUSED(initialised);
    return QString::fromUtf8(BRV_PRODUCT_LOGO_RESOURCE);
}

QIcon ProductInfo::logo()
{
    // Goes through logoResource() rather than the macro, so the resources are registered before
    // the icon is loaded.
    return QIcon(logoResource());
}

QString ProductInfo::helpFromProgramFolder()
{
    return QString::fromUtf8(BRV_PRODUCT_HELP_FROM_BIN);
}
