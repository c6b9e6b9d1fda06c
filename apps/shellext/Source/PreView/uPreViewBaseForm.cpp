/*
 * Gives the viewers their shared ground: the look and tool bar of a form, the filtered list of
 * metadata records, settings, downloaded resource files and the start of the external viewer.
 * Metadata text is split into records, and the kept ones go to a list that a form later borrows
 * through LoadFile. A record's content is either held in it or fetched by id into a local folder,
 * which serves as a cache. Most lookups answer a missing value with an empty string and a log line
 * or a default, but reading a file that exists can throw.
 */
#include "uPreViewBaseForm.h"

#include "ClientDb.h"
#include "FileStateCache.h"
#include "HttpFileTransfer.h"
#include "HttpRequest.h"
#include "Paths.h"
#include "Prompt.h"
#include "ShellExecute.h"
#include "ShellLog.h"
#include "SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QUrl>

namespace {

// Time-out of a template or metadata download, as the client's transfers.
constexpr int32_t FetchTimeOut = 30000;

} // namespace

void SetFormLook(QWidget* form, const QString& face, int pixelSize)
{
    // A child widget does not paint its own background by default; without this the Window colour
    // set below would not show.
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

// Records are appended one by one as the reader delivers them, and errors are logged here rather
// than passed on. If the third record fails to parse, those kept from the first two stay in
// attribs.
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

// The pointer is borrowed from the list given to LoadFile and is valid only while that list keeps
// the record. Before LoadFile the answer is null.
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
    // An empty value stays empty instead of becoming "/", which would name the root folder and
    // defeat the callers' isEmpty tests.
    if (!result.isEmpty() && !result.endsWith(QLatin1Char('/')))
        result += QLatin1Char('/');
    return result;
}

// The id is joined to a folder, so separators, colons, control characters and the two dot names
// are refused. "plan 1.xsl" and "a..b" pass; "../a" fails on the slash.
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

// A file already in the folder is used as it is, without asking the store. No folder, an id that
// is not plain, no store address or a failed download gives an empty string; a file that exists
// but cannot be read makes ReadUtf8File throw.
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
        // The folder may not exist before the first download.
        QDir().mkpath(folder);
        if (!DownloadFileEx(url, path, true, nullptr, FetchTimeOut))
            ShellLog(QStringLiteral("FetchResFile"), QStringLiteral("Download Failed ") + Id + QStringLiteral(" : ") +
                                                         LastHttpError().left(512));
    }
    // The file's presence decides, not the download's result, so a copy that has appeared in the
    // meantime is still used.
    if (!QFileInfo::exists(path))
        return {};
    return ReadUtf8File(path);
}

QString TPreViewBaseForm::GetMetaText(const TMetaData& meta)
{
    return meta.MetaId.isEmpty() ? meta.Meta : FetchResFile(meta.MetaId, false);
}

// The dot is part of the comparison: ".tmdl" matches ".TMDL", "tmdl" does not. A class without an
// extension function matches nothing.
bool HaveExtention(const TPreViewBaseFormClass& cls, const QString& ext)
{
    if (!cls.GetExtentions)
        return false;
    for (const QString& e : cls.GetExtentions())
        if (e.compare(ext, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString TPreViewBaseForm::PreviewSetting(const QString& Name, const QString& def)
{
    QString v;
    // A value of blanks counts as unset. A stored value is returned trimmed, def exactly as
    // passed.
    if (!ReadRegString(QStringLiteral("\\Software\\Korvane\\Shelvane\\Preview"), Name, v, HKEY_CURRENT_USER) ||
        v.trimmed().isEmpty())
        return def;
    return v.trimmed();
}

// A Windows command line of one argument: quoted, with the backslashes before
// a quote doubled, so that the program receives the path whole.
static QString OneArgument(const QString& arg)
{
    QString out = QStringLiteral("\"");
    // Counts the backslashes read but not yet written, because how many to write depends on the
    // character after them.
    int slashes = 0;
    for (const QChar c : arg) {
        if (c == QLatin1Char('\\')) {
            ++slashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // For a\"b the run is 1, so 1*2+1 = 3 backslashes precede the quote: two stand for the
            // original one and the third escapes the quote.
            out += QString(slashes * 2 + 1, QLatin1Char('\\'));
            out += c;
        } else {
            // Before an ordinary character the run is written unchanged, so C:\x keeps its single
            // backslash.
            out += QString(slashes, QLatin1Char('\\'));
            out += c;
        }
        slashes = 0;
    }
    out += QString(slashes * 2, QLatin1Char('\\'));
    out += QLatin1Char('"');
    return out;
}

bool TPreViewBaseForm::StartViewer(const QString& file)
{
    // When the root cannot be read, this is the bare program name without a folder.
    const QString program = GetLoacaFileRoot(QStringLiteral("QzCommRoot")) +
                            PreviewSetting(QStringLiteral("ViewerProgram"), QStringLiteral("lumetra"));
    // An empty file name passes no argument at all, rather than a quoted empty one.
    const intptr_t rc = ShellExecute(QString(), program, file.isEmpty() ? QString() : OneArgument(file), QString(),
                                     SW_SHOWNORMAL);
    // ShellExecute reports success by a value above 32; lower values are error codes.
    if (rc > 32)
        return true;
    ShellLog(QStringLiteral("StartViewer"), QStringLiteral("Failed %1 : ").arg(rc) + program);
    // The user pressed a button: the answer goes on the screen, not only into the log.
    QString why;
    switch (rc) {
    case SE_ERR_FNF:
    case SE_ERR_PNF:
        why = QStringLiteral("找不到该程序");
        break;
    case SE_ERR_ACCESSDENIED:
        why = QStringLiteral("该程序无法运行");
        break;
    default:
        why = QStringLiteral("错误 %1").arg(rc);
    }
    // Both values go into one arg call, so a "%2" inside the program path is not taken for a
    // placeholder.
    PromptMessageBox(QStringLiteral("无法启动查看程序“%1”：%2。").arg(QDir::toNativeSeparators(program), why),
                     QStringLiteral("错误"), MB_OK | MB_ICONERROR);
    return false;
}

// To be called once per form, since a widget accepts only one layout. The viewer's content goes
// into that layout below the bar.
QToolBar* TPreViewBaseForm::AddToolBar()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("ToolBar1"));
    // The buttons are 23 pixels high, which leaves 4 for the bar's own edges.
    bar->setFixedHeight(23 + 4);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout->addWidget(bar);
    return bar;
}

QToolButton* TPreViewBaseForm::AddTextButton(QToolBar* bar, const char* name, const QString& caption, int width)
{
    auto* b = new QToolButton(bar);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    if (width > 0)
        b->setFixedSize(width, 23);
    else
        b->setFixedHeight(23);
    // The button can be reached with Tab, but a mouse click does not take the focus from the page.
    b->setFocusPolicy(Qt::TabFocus);
    bar->addWidget(b);
    return b;
}
