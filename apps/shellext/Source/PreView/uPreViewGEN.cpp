/*
 * Turns a metadata record into an HTML page and shows it in a web view whose requests pass a
 * guard. LoadFile hands the first record to BuildPage, which fetches template and XML and
 * transforms them; ShowHtml then shows the result, directly when it is small, or through a
 * temporary file and ShowFile when it is large. Both routes set what the guard lets through before
 * they start the load, because the load's own request is checked too.
 */
#include "uPreViewGEN.h"

#include "ShellLog.h"
#include "SysUtils.h"
#include "XslTransform.h"

#include <QDir>
#include <QTemporaryFile>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

// Lets a page load itself and inline data, and nothing else: no address on
// the network and no other local file.
class TPageGuard : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    // Replaces the one address let through, so the page allowed before is refused from here on; an
    // empty URL allows none. The fragment is dropped because a jump within a page does not make it
    // another page.
    void Allow(const QUrl& url) { FPage = url.adjusted(QUrl::RemoveFragment); }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        if (scheme == QLatin1String("data") || scheme == QLatin1String("about"))
            return;
        // Only the main frame may ask for the allowed page: the same address requested as a
        // script, image or sub-frame falls through to the block.
        if (!FPage.isEmpty() && url.adjusted(QUrl::RemoveFragment) == FPage &&
            info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            return;
        ShellLog(QStringLiteral("PreViewPage"), QStringLiteral("Blocked ") + url.toString().left(260));
        info.block(true);
    }

private:
    QUrl FPage;
};

namespace {

// setHtml takes pages whose data address stays under 2 MB (Base64: 4 bytes for 3).
constexpr qsizetype MaxInlinePage = 2 * 1024 * 1024 / 4 * 3 - 4096;

} // namespace

TPreviewFormPage::TPreviewFormPage(QWidget* parent) : TPreViewBaseForm(parent)
{
    setWindowTitle(QStringLiteral("数据查看器"));
    ToolBar1 = AddToolBar();
    ToolButton1 = AddTextButton(ToolBar1, "ToolButton1", QStringLiteral("查看"), 0);
    // The cast is unchecked: the base form must already have installed a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());

    WebBrowser1 = new QWebEngineView(this);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    auto* page = new QWebEnginePage(WebBrowser1);
    // The page owns the guard and the view owns the page, so FGuard is a plain pointer that is
    // never deleted here.
    FGuard = new TPageGuard(page);
    page->setUrlRequestInterceptor(FGuard);
    QWebEngineSettings* s = page->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    WebBrowser1->setPage(page);
    layout->addWidget(WebBrowser1, 1);
    setTabOrder(ToolButton1, WebBrowser1);
}

// Defined here, where QTemporaryFile is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
TPreviewFormPage::~TPreviewFormPage() = default;

QString TPreviewFormPage::MessagePage(const QString& text)
{
    // Escaping keeps file names and ids that contain markup characters readable as text.
    return QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body><p>") + text.toHtmlEscaped() +
           QStringLiteral("</p></body></html>");
}

QString TPreviewFormPage::BuildPage(const TMetaData& meta)
{
    if (meta.MetaType.compare(QLatin1String("data"), Qt::CaseInsensitive) != 0)
        return {};
    try {
        // What could not be had is the page, as a failed read of it would be: a
        // blank pane tells the user nothing.
        if (meta.TemplateId.trimmed().isEmpty()) {
            ShellLog(QStringLiteral("BuildPage"), QStringLiteral("No Template Id"));
            return MessagePage(QStringLiteral("数据页无法显示：数据记录“%1”没有指定模板。").arg(meta.Name));
        }
        const QString xsl = FetchResFile(meta.TemplateId, true);
        if (xsl.isEmpty()) {
            ShellLog(QStringLiteral("BuildPage"), QStringLiteral("No Template ") + meta.TemplateId.left(260));
            return MessagePage(QStringLiteral("数据页无法显示：找不到模板“%1”。").arg(meta.TemplateId.left(260)));
        }
        const QString xml = GetMetaText(meta);
        if (xml.isEmpty()) {
            ShellLog(QStringLiteral("BuildPage"), QStringLiteral("No MetaData ") + meta.MetaId.left(260));
            // A record without an id is reported by its name, one with an id by that id.
            return MessagePage(meta.MetaId.isEmpty()
                                   ? QStringLiteral("数据页无法显示：数据记录“%1”没有内容。").arg(meta.Name)
                                   : QStringLiteral("数据页无法显示：找不到数据“%1”。").arg(meta.MetaId.left(260)));
        }
        return TransformXml(xml, xsl);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
}

void TPreviewFormPage::ShowHtml(const QString& page)
{
    const QByteArray utf8 = page.toUtf8();
    // The limit works out at 1572864 - 4096 = 1568768 bytes, so the UTF-8 size is compared, not
    // the count of characters.
    if (utf8.size() <= MaxInlinePage) {
        FGuard->Allow(QUrl());
        WebBrowser1->setHtml(page, QUrl(QStringLiteral("about:blank")));
        return;
    }
    // Held in a member because the load goes on after this method returns, and a QTemporaryFile
    // removes its file when destroyed. The next large page replaces it, which deletes the previous
    // file.
    FLargePage = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/ShelvanePage-XXXXXX.html"));
    // A short write counts as failure, and flush brings out errors still held in the buffer before
    // the web view reads the file.
    if (!FLargePage->open() || FLargePage->write(utf8) != utf8.size() || !FLargePage->flush())
        throw Exception(QStringLiteral("无法写入临时页面文件 ") + FLargePage->fileName());
    FLargePage->close();
    ShowFile(FLargePage->fileName());
}

void TPreviewFormPage::ShowFile(const QString& path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    FGuard->Allow(url);
    WebBrowser1->load(url);
}

void TPreviewFormGEN::LoadFile(const QString& FileName, TMetaDataList* attribs)
{
    TPreViewBaseForm::LoadFile(FileName, attribs);
    if (!attribs || attribs->empty())
        return;
    // Only the front record is looked at: if it is not of type "data", BuildPage returns an empty
    // string and the view goes blank.
    ShowHtml(BuildPage(*attribs->front()));
}

const TPreViewBaseFormClass PreviewFormGENClass{"TPreviewFormGEN", &TPreviewFormGEN::GetExtentions,
                                                [] { return static_cast<TPreViewBaseForm*>(new TPreviewFormGEN); }};
