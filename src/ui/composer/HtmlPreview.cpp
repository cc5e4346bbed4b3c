#include "HtmlPreview.h"

#include "PreviewEngine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>
#include <QPrinter>

// Exported by Qt GUI for the modules that share one OpenGL context program-wide (the web engine
// declares it the same way).
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace {
QOpenGLContext* s_shareContext = nullptr;

// The web engine draws its pages in an OpenGL context shared with the window's. Qt makes one when
// the application starts if asked to, but that costs more than the rest of the start-up where the
// system draws in software; it is made here, before the engine's libraries are loaded, instead.
void makeShareContext()
{
    if (QOpenGLContext::globalShareContext() != nullptr) {
        return;
    }
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create()) {
        delete context; // the engine then draws in software
        return;
    }
    s_shareContext = context;
    qt_gl_set_global_share_context(context);
    qAddPostRoutine([] {
        if (QOpenGLContext::globalShareContext() == s_shareContext) {
            qt_gl_set_global_share_context(nullptr);
        }
        delete s_shareContext;
        s_shareContext = nullptr;
    });
}

// The module beside the program (the build, a portable install), then where it is installed.
QString modulePath()
{
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {dir + QStringLiteral("/brevanto-preview.so"),
                                     dir + QStringLiteral("/" BRV_PREVIEW_INSTALL_RELPATH "/brevanto-preview.so")}) {
        if (QFileInfo::exists(candidate)) {
            return candidate;
        }
    }
    return QStringLiteral(BRV_PREVIEW_BUILD_PATH);
}

// Loaded once and never unloaded: the engine cannot be started twice in one process.
CreatePreviewEngine loadModule(QString* error)
{
    static QLibrary* module = nullptr;
    static CreatePreviewEngine create = nullptr;
    if (create != nullptr) {
        return create;
    }
    if (module == nullptr) {
        makeShareContext();
        module = new QLibrary(modulePath());
    }
    if (!module->load()) {
        *error = module->errorString();
        return nullptr;
    }
    create = reinterpret_cast<CreatePreviewEngine>(module->resolve(CreatePreviewEngineName));
    if (create == nullptr) {
        *error = module->errorString();
    }
    return create;
}
} // namespace

HtmlPreview::HtmlPreview(QWidget* host, QObject* parent)
    : QObject(parent)
    , m_host(host)
{
}

HtmlPreview::~HtmlPreview() = default;

QWidget* HtmlPreview::view() const
{
    return m_engine != nullptr ? m_engine->view() : nullptr;
}

bool HtmlPreview::start()
{
    if (m_engine != nullptr) {
        return true;
    }
    QString error;
    const CreatePreviewEngine create = loadModule(&error);
    if (create == nullptr) {
        const QString text = QStringLiteral("The preview could not be shown: %1").arg(error);
        Q_EMIT statusTextChanged(text);
        Q_EMIT failed(text);
        return false;
    }
    PreviewEngine::Events events;
    events.statusText = [this](const QString& text) { Q_EMIT statusTextChanged(text); };
    events.failed = [this](const QString& text) { Q_EMIT failed(text); };
    events.loadFinished = [this](bool ok) { Q_EMIT loadFinished(ok); };
    events.printFinished = [this](bool ok) { Q_EMIT printFinished(ok); };
    m_engine.reset(create(m_host, std::move(events)));
    return true;
}

void HtmlPreview::showFile(const QString& path)
{
    if (start()) {
        m_engine->showFile(path);
    }
}

void HtmlPreview::back()
{
    if (m_engine != nullptr) {
        m_engine->back();
    }
}

void HtmlPreview::forward()
{
    if (m_engine != nullptr) {
        m_engine->forward();
    }
}

void HtmlPreview::stop()
{
    if (m_engine != nullptr) {
        m_engine->stop();
    }
}

void HtmlPreview::reload()
{
    if (m_engine != nullptr) {
        m_engine->reload();
    }
}

void HtmlPreview::print(std::unique_ptr<QPrinter> printer)
{
    if (m_engine == nullptr) {
        Q_EMIT printFinished(false);
        return;
    }
    m_engine->print(std::move(printer));
}
