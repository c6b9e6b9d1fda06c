#include "uPreViewBaseForm.h"

#include "ClientDb.h"
#include "HttpFileTransfer.h"
#include "HttpRequest.h"
#include "Paths.h"
#include "ShellLog.h"
#include "SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

// Time-out of a template or metadata download, as the client's transfers.
constexpr int32_t FetchTimeOut = 30000;

} // namespace

void SetFormLook(QWidget* form, const QString& face, int pixelSize)
{
    form->setAutoFillBackground(true);
    QPalette pal = form->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    form->setPalette(pal);
    QFont f(face);
    f.setPixelSize(pixelSize);
    form->setFont(f);
}

TPreViewBaseForm::TPreViewBaseForm(QWidget* parent) : QWidget(parent) { SetFormLook(this, QStringLiteral("微软雅黑"), 12); }

void TPreViewBaseForm::LoadFile(const QString& /*FileName*/, TMetaDataList* attribs) { FAttribs = attribs; }

bool TPreViewBaseForm::IsShowabled(const TMetaData& meta) { return meta.IsShowable(); }

void TPreViewBaseForm::LoadAttribs(const QString& txt, TMetaDataList& attribs)
{
    try {
        ReadMetaDataText(txt, true, [&](std::unique_ptr<TMetaData> rec) {
            ShellLog(QStringLiteral("AddOneMetaDataSuccess"), rec->Name);
            if (IsShowabled(*rec))
                attribs.push_back(std::move(rec));
        });
    } catch (const Exception& e) {
        ShellLog(QStringLiteral("PreViewBase"), QStringLiteral("Load Attrib Error ") + e.Message());
    } catch (const std::exception& e) {
        ShellLog(QStringLiteral("PreViewBase"), QStringLiteral("Load Attrib Error ") + QString::fromLocal8Bit(e.what()));
    }
}

TMetaData* TPreViewBaseForm::GetMeta(const QString& metaType) const
{
    if (!FAttribs)
        return nullptr;
    for (const auto& m : *FAttribs)
        if (m->MetaType.compare(metaType, Qt::CaseInsensitive) == 0)
            return m.get();
    return nullptr;
}

QString TPreViewBaseForm::GetLoacaFileRoot(const QString& Key)
{
    QString result = ClientUserEnv(Key);
    if (!result.isEmpty() && !result.endsWith(QLatin1Char('/')))
        result += QLatin1Char('/');
    return result;
}

bool TPreViewBaseForm::IsPlainResId(const QString& Id)
{
    if (Id.isEmpty() || Id == QLatin1String(".") || Id == QLatin1String(".."))
        return false;
    for (const QChar c : Id)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 32)
            return false;
    return true;
}

QString TPreViewBaseForm::ReadUtf8File(const QString& FileName)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("无法打开文件 ") + FileName + QStringLiteral(" : ") + f.errorString());
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw Exception(QStringLiteral("无法读取文件 ") + FileName + QStringLiteral(" : ") + f.errorString());
    // A file shorter than a byte order mark is its own content.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

QString TPreViewBaseForm::FetchResFile(const QString& Id, bool IsTemplate)
{
    const QString folder = GetLoacaFileRoot(IsTemplate ? QStringLiteral("TemplateDir") : QStringLiteral("MetaDir"));
    if (folder.isEmpty())
        return {};
    if (!IsPlainResId(Id)) {
        ShellLog(QStringLiteral("FetchResFile"), QStringLiteral("Invalid Id ") + Id.left(260));
        return {};
    }
    // Spelled as the client spells the files it downloads.
    const QString path = SharedFileName(folder, Id);
    if (!QFileInfo::exists(path)) {
        const QString store = ClientUserEnv(QStringLiteral("MetaUrl"));
        if (store.isEmpty()) {
            ShellLog(QStringLiteral("FetchResFile"), QStringLiteral("No MetaUrl for ") + Id);
            return {};
        }
        // The id as one path segment: a blank becomes %20, a "?" or "#" stays part of the name.
        const QString url = UrlJoin(store, IsTemplate ? QStringLiteral("template/") : QStringLiteral("meta/")) +
                            QString::fromLatin1(QUrl::toPercentEncoding(Id));
        QDir().mkpath(folder);
        if (!DownloadFileEx(url, path, true, nullptr, FetchTimeOut))
            ShellLog(QStringLiteral("FetchResFile"), QStringLiteral("Download Failed ") + Id + QStringLiteral(" : ") +
                                                         LastHttpError().left(512));
    }
    if (!QFileInfo::exists(path))
        return {};
    return ReadUtf8File(path);
}

QString TPreViewBaseForm::GetMetaText(const TMetaData& meta)
{
    return meta.MetaId.isEmpty() ? meta.Meta : FetchResFile(meta.MetaId, false);
}

bool HaveExtention(const TPreViewBaseFormClass& cls, const QString& ext)
{
    if (!cls.GetExtentions)
        return false;
    for (const QString& e : cls.GetExtentions())
        if (e.compare(ext, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
