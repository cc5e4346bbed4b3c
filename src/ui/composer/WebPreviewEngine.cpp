#include "WebPreviewEngine.h"

#include <QLayout>
#include <QMetaMethod>
#include <QPrinter>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <functional>

namespace {
// How long a page renderer may take to start before the preview reports that it did not. A cold
// start takes a few seconds on a slow machine.
constexpr int RendererStartLimitMs = 20000;

// Schemes that never leave the machine. Everything else a page asks for is refused before any
// connection is made.
bool isLocal(const QUrl& url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String("file") || scheme == QLatin1String("data") || scheme == QLatin1String("about")
        || scheme == QLatin1String("blob");
}

class LocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (!isLocal(info.requestUrl())) {
            info.block(true);
        }
    }
};

// A page that follows links to local files only; a link to the web is not opened from a preview.
class PreviewPage : public QWebEnginePage
{
public:
    PreviewPage(QWebEngineProfile* profile, QObject* parent, std::function<void(const QUrl&)> refused)
        : QWebEnginePage(profile, parent)
        , m_refused(std::move(refused))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (isLocal(url)) {
            return true;
        }
        m_refused(url);
        return false;
    }

private:
    std::function<void(const QUrl&)> m_refused;
};

// The engine also reports a renderer that could not be launched, with a status outside its enum.
QString terminationText(int status, int exitCode)
{
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        return QString();
    case QWebEnginePage::AbnormalTerminationStatus:
        return QStringLiteral("The preview could not be shown: its page renderer ended (exit code %1).").arg(exitCode);
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("The preview could not be shown: its page renderer crashed (exit code %1).")
            .arg(exitCode);
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("The preview could not be shown: its page renderer was killed.");
    default:
        return QStringLiteral("The preview could not be shown: its page renderer did not start.");
    }
}
} // namespace

WebPreviewEngine::WebPreviewEngine(QWidget* host, Events events)
    : m_events(std::move(events))
{
    // Off the record: no cache, cookies or history on disk.
    m_profile = new QWebEngineProfile();
    m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_interceptor = new LocalOnlyInterceptor();
    m_profile->setUrlRequestInterceptor(m_interceptor);
    QWebEngineSettings* settings = m_profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);

    m_view = new QWebEngineView(host);
    m_view->setObjectName(QStringLiteral("WebBrowser1"));
    auto* page = new PreviewPage(m_profile, m_view, [this](const QUrl& url) {
        m_loadStatus = QStringLiteral("Not opened in the preview: %1").arg(url.toDisplayString());
        setStatusText(m_loadStatus);
    });
    m_view->setPage(page);
    host->layout()->addWidget(m_view);

    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        // A link the page refused to follow says so already; the current page stays.
        if (!isLocal(info.url())) {
            return;
        }
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            m_loadStatus = QStringLiteral("Opening page %1...").arg(info.url().toDisplayString());
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            m_loadStatus = QStringLiteral("Done");
            break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            m_loadStatus = QStringLiteral("Stopped");
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            m_loadStatus = QStringLiteral("The page could not be shown: %1").arg(info.errorString());
            break;
        }
        setStatusText(m_loadStatus);
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus) {
            m_events.loadFinished(info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
        }
    });
    // A renderer that never starts (its helper program missing, a sandbox the system refuses)
    // gives no signal at all: the preview says so after a while instead of waiting for ever.
    m_watchdog = new QTimer(this);
    m_watchdog->setSingleShot(true);
    m_watchdog->setInterval(RendererStartLimitMs);
    connect(m_watchdog, &QTimer::timeout, this, [this, page] {
        if (page->renderProcessPid() <= 0) {
            reportFailure(QStringLiteral("The preview could not be shown: its page renderer did not start."));
        }
    });
    connect(page, &QWebEnginePage::renderProcessPidChanged, this, [this](qint64 pid) {
        if (pid > 0) {
            m_watchdog->stop();
        }
    });
    connect(page, &QWebEnginePage::linkHovered, this,
            [this](const QString& url) { setStatusText(url.isEmpty() ? m_loadStatus : url); });
    // Connected by index to a slot that takes the status as a number: a status outside the enum
    // must not be read as the enum.
    QMetaObject::connect(m_view, QMetaMethod::fromSignal(&QWebEngineView::renderProcessTerminated).methodIndex(), this,
                         metaObject()->indexOfSlot("rendererEnded(int,int)"));
    const auto printed = [this](bool ok) {
        m_printer.reset();
        m_events.printFinished(ok);
    };
    connect(m_view, &QWebEngineView::printFinished, this, printed);
    connect(m_view, &QWebEngineView::pdfPrintingFinished, this, [printed](const QString&, bool ok) { printed(ok); });
}

WebPreviewEngine::~WebPreviewEngine()
{
    delete m_view; // with its page
    delete m_profile;
    delete m_interceptor;
}

QWidget* WebPreviewEngine::view() const
{
    return m_view;
}

void WebPreviewEngine::rendererEnded(int status, int exitCode)
{
    const QString text = terminationText(status, exitCode);
    if (!text.isEmpty()) {
        reportFailure(text);
    }
}

void WebPreviewEngine::reportFailure(const QString& text)
{
    m_watchdog->stop();
    m_loadStatus = text;
    setStatusText(text);
    m_events.failed(text);
}

void WebPreviewEngine::setStatusText(const QString& text)
{
    m_events.statusText(text);
}

void WebPreviewEngine::showFile(const QString& path)
{
    m_view->load(QUrl::fromLocalFile(path));
    if (m_view->page()->renderProcessPid() <= 0) {
        m_watchdog->start();
    }
}

void WebPreviewEngine::back()
{
    if (m_view != nullptr) {
        m_view->back();
    }
}

void WebPreviewEngine::forward()
{
    if (m_view != nullptr) {
        m_view->forward();
    }
}

void WebPreviewEngine::stop()
{
    if (m_view != nullptr) {
        m_view->stop();
    }
}

void WebPreviewEngine::reload()
{
    if (m_view != nullptr) {
        m_view->reload();
    }
}

void WebPreviewEngine::print(std::unique_ptr<QPrinter> printer)
{
    // One print at a time: the view keeps drawing on the printer until it is done.
    if (m_view == nullptr || m_printer != nullptr) {
        m_events.printFinished(false);
        return;
    }
    m_printer = std::move(printer);
    // To a PDF file the page goes as the engine writes it, with its text; a printer gets pictures
    // of the pages.
    if (m_printer->outputFormat() == QPrinter::PdfFormat && !m_printer->outputFileName().isEmpty()) {
        m_view->printToPdf(m_printer->outputFileName(), m_printer->pageLayout(), m_printer->pageRanges());
    } else {
        m_view->print(m_printer.get());
    }
}

extern "C" Q_DECL_EXPORT PreviewEngine* brvCreatePreviewEngine(QWidget* host, PreviewEngine::Events events)
{
    return new WebPreviewEngine(host, std::move(events));
}
