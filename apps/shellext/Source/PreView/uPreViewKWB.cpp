#include "uPreViewKWB.h"

#include "ShellLog.h"
#include "SysUtils.h"

#include <QFileInfo>
#include <QSaveFile>

QString TPreviewFormKWB::MarkPage(const QString& page)
{
    // The mark of the web: the page runs its scripts as one of the local intranet.
    const qsizetype at = page.indexOf(QLatin1String("<head>"));
    if (at < 0)
        return page;
    QString out = page;
    out.insert(at, QStringLiteral("<!-- saved from url=(0016)http://localhost -->\r\n"));
    return out;
}

void TPreviewFormKWB::LoadFile(const QString& FileName, TMetaDataList* attribs)
{
    TPreViewBaseForm::LoadFile(FileName, attribs);
    if (!attribs || attribs->empty()) {
        // Not derived yet, or outside the cloud folder: a blank pane tells the user nothing.
        if (QFileInfo(FileName).isFile())
            ShowHtml(MessagePage(QStringLiteral("数据页无法显示：造价文件“%1”没有数据记录。")
                                     .arg(QFileInfo(FileName).fileName().left(260))));
        return;
    }
    const QString page = MarkPage(BuildPage(*attribs->front()));
    const QString folder = GetLoacaFileRoot(QStringLiteral("TemplateDir"));
    if (folder.isEmpty()) {
        // Without the client's template folder the page is not saved anywhere else.
        ShellLog(QStringLiteral("TPreviewFormKWB.LoadFile("), QStringLiteral("No TemplateDir, page not saved"));
        ShowHtml(page);
        return;
    }
    const QString path = folder + QStringLiteral("Kwb.html");
    ShellLog(QStringLiteral("TPreviewFormKWB.LoadFile("), path);
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("无法写入 ") + path + QStringLiteral(" : ") + f.errorString());
    f.write("\xEF\xBB\xBF");
    f.write(page.toUtf8());
    f.write("\r\n");
    if (!f.commit())
        throw Exception(QStringLiteral("无法写入 ") + path + QStringLiteral(" : ") + f.errorString());
    ShowFile(path);
}

const TPreViewBaseFormClass PreviewFormKWBClass{"TPreviewFormKWB", &TPreviewFormKWB::GetExtentions,
                                                [] { return static_cast<TPreViewBaseForm*>(new TPreviewFormKWB); }};
