#include "HtmlPreview.h"

#include <QLayout>
#include <QPrinter>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace {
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

QString terminationText(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        break;
    case QWebEnginePage::AbnormalTerminationStatus:
        return QStringLiteral("The preview could not be shown: its page renderer ended (exit code %1).").arg(exitCode);
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("The preview could not be shown: its page renderer crashed (exit code %1).")
            .arg(exitCode);
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("The preview could not be shown: its page renderer was killed.");
    }
    return QString();
}
} // namespace

HtmlPreview::HtmlPreview(QWidget* host, QObject* parent)
    : QObject(parent)
    , m_host(host)
{
}

HtmlPreview::~HtmlPreview()
{
    delete m_view; // with its page
    delete m_profile;
    delete m_interceptor;
}

QWebEngineView* HtmlPreview::view() const
{
    return m_view;
}

void HtmlPreview::create()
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

    m_view = new QWebEngineView(m_host);
    m_view->setObjectName(QStringLiteral("WebBrowser1"));
    auto* page = new PreviewPage(m_profile, m_view, [this](const QUrl& url) {
        setStatusText(QStringLiteral("Not opened in the preview: %1").arg(url.toDisplayString()));
    });
    m_view->setPage(page);
    m_host->layout()->addWidget(m_view);

    connect(m_view, &QWebEngineView::loadStarted, this, [this] {
        m_loadStatus = QStringLiteral("Opening page %1...").arg(m_view->url().toDisplayString());
        setStatusText(m_loadStatus);
    });
    connect(m_view, &QWebEngineView::loadFinished, this, [this](bool ok) {
        m_loadStatus = ok ? QStringLiteral("Done") : QStringLiteral("The page could not be shown");
        setStatusText(m_loadStatus);
        Q_EMIT loadFinished(ok);
    });
    connect(page, &QWebEnginePage::linkHovered, this,
            [this](const QString& url) { setStatusText(url.isEmpty() ? m_loadStatus : url); });
    connect(m_view, &QWebEngineView::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                const QString text = terminationText(status, exitCode);
                if (!text.isEmpty()) {
                    m_loadStatus = text;
                    setStatusText(text);
                    Q_EMIT failed(text);
                }
            });
    connect(m_view, &QWebEngineView::printFinished, this, [this](bool ok) {
        m_printer.reset();
        Q_EMIT printFinished(ok);
    });
}

void HtmlPreview::setStatusText(const QString& text)
{
    Q_EMIT statusTextChanged(text);
}

void HtmlPreview::showFile(const QString& path)
{
    if (m_view == nullptr) {
        create();
    }
    m_view->load(QUrl::fromLocalFile(path));
}

void HtmlPreview::back()
{
    if (m_view != nullptr) {
        m_view->back();
    }
}

void HtmlPreview::forward()
{
    if (m_view != nullptr) {
        m_view->forward();
    }
}

void HtmlPreview::stop()
{
    if (m_view != nullptr) {
        m_view->stop();
    }
}

void HtmlPreview::reload()
{
    if (m_view != nullptr) {
        m_view->reload();
    }
}

void HtmlPreview::print(std::unique_ptr<QPrinter> printer)
{
    // One print at a time: the view keeps drawing on the printer until it is done.
    if (m_view == nullptr || m_printer != nullptr) {
        Q_EMIT printFinished(false);
        return;
    }
    m_printer = std::move(printer);
    m_view->print(m_printer.get());
}
