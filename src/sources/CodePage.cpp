/*
 * Turns code page numbers into iconv charset names, and bytes in those charsets into QString. The
 * same lookup serves the availability test and the decoder, and an empty name from it means the
 * number has no mapping. Each decode opens and closes its own iconv descriptor, so no conversion
 * state passes from one call to the next.
 */
#include "CodePage.h"

#include <cerrno>
#include <iconv.h>

QByteArray codePageCharset(int codePage)
{
    switch (codePage) {
    case 367:
        return "ASCII";
    case 1200:
        return "UTF-16LE";
    case 1201:
        return "UTF-16BE";
    case 65001:
        return "UTF-8";
    case 10000:
    case 32768: // the Macintosh code page as Excel stores it
        return "MACINTOSH";
    case 32769:
        return "CP1252";
    case 10007:
        return "MAC-CYRILLIC";
    case 10029:
        return "MAC-CENTRALEUROPE";
    case 10079:
        return "MAC-IS";
    case 20127:
        return "ASCII";
    case 28591:
        return "ISO-8859-1";
    case 28592:
        return "ISO-8859-2";
    case 28605:
        return "ISO-8859-15";
    case 949:
        return "UHC";
    case 950:
        return "BIG5";
    case 936:
        return "GBK";
    default:
        break;
    }
    // The DOS and Windows code pages go by their numbers: 437, 850, 852, 866, 874, 932, 1250-1258.
    if ((codePage >= 437 && codePage <= 874) || codePage == 932 || (codePage >= 1250 && codePage <= 1258)) {
        return "CP" + QByteArray::number(codePage);
    }
    return {};
}

bool isKnownCodePage(int codePage)
{
    // A name alone proves nothing: the range test in codePageCharset turns 500 into "CP500"
    // whether or not iconv has such a charset, so only opening a converter settles it.
    const QByteArray name = codePageCharset(codePage);
    if (name.isEmpty()) {
        return false;
    }
    iconv_t cd = iconv_open("UTF-8", name.constData());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    iconv_close(cd);
    return true;
}

QString decodeCodePage(QByteArrayView bytes, int codePage)
{
    QByteArray name = codePageCharset(codePage);
    if (name == "UTF-8") {
        return QString::fromUtf8(bytes);
    }
    if (name.isEmpty()) {
        name = "CP1252";
    }
    iconv_t cd = iconv_open("UTF-8", name.constData());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return QString::fromLatin1(bytes);
    }
    QByteArray in(bytes.data(), bytes.size());
    // Ten input bytes reserve 44; the part left unused is cut off after the loop.
    QByteArray out(in.size() * 4 + 4, '\0');
    char* src = in.data();
    size_t srcLeft = static_cast<size_t>(in.size());
    char* dst = out.data();
    size_t dstLeft = static_cast<size_t>(out.size());
    while (srcLeft > 0) {
        // On failure iconv has already moved src and dst past what it converted, so the text
        // before the bad byte is kept and the next round goes on behind it.
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) {
            break;
        }
        if (errno == E2BIG || dstLeft < 3) {
            break; // cannot happen: four bytes out for every byte in
        }
        // A byte the code page does not map (or a cut multi-byte character): U+FFFD, and on.
        ++src;
        --srcLeft;
        *dst++ = '\xEF';
        *dst++ = '\xBF';
        *dst++ = '\xBD';
        dstLeft -= 3;
    }
    iconv_close(cd);
    out.truncate(out.size() - static_cast<qsizetype>(dstLeft));
    return QString::fromUtf8(out);
}
