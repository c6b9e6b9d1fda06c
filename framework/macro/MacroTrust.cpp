/*
 * Decides whether a macro may perform a privileged action, going by the origin its interpreter
 * carries. CheckMacroPrivilege passes a call without an origin after logging it, passes file
 * writes whose resolved targets all lie in the document's folder, and otherwise relies on the
 * user's answer for that kind of action. The answers live in the origin object, so callers that
 * pass the same origin share them.
 */
#include "MacroTrust.h"

#include "LogUtils.h"
#include "Prompt.h"

#include <QDir>
#include <QFileInfo>

// An empty folder stays empty because resolving it would give the current folder, which would then
// count as the document's own.
TMacroOrigin::TMacroOrigin(const QString& documentName, const QString& documentFolder)
    : FName(documentName), FFolder(documentFolder.isEmpty() ? QString() : ResolveMacroPath(documentFolder))
{
    // Without a folder (code that came through the clipboard) no file target is inside.
}

QString ResolveMacroPath(const QString& path)
{
    QString p = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    // Resolve the deepest part that exists; what is not there yet cannot be a link.
    QString rest;
    for (;;) {
        const QFileInfo fi(p);
        if (fi.exists() || fi.isSymLink()) {
            const QString canon = fi.canonicalFilePath();
            if (!canon.isEmpty())
                p = canon;
            break;
        }
        const int cut = p.lastIndexOf(QLatin1Char('/'));
        if (cut <= 0)
            break;
        // With /a/b a link to /c and nothing below it, /a/b/new/x.txt collects /x.txt, then
        // /new/x.txt, and ends as /c/new/x.txt.
        rest = p.mid(cut) + rest;
        p = p.left(cut);
    }
    return QDir::cleanPath(p + rest);
}

namespace {

bool Inside(const QString& path, const QString& folder)
{
    if (folder.isEmpty())
        return false;
    // The added slash keeps the folder /docs/ab from matching /docs/abc; a root folder already
    // ends in one.
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

QString ActionText(TMacroPrivilege kind)
{
    switch (kind) {
    case TMacroPrivilege::StartProcess: return QStringLiteral("启动程序");
    case TMacroPrivilege::WriteFile: return QStringLiteral("写文档文件夹以外的文件");
    case TMacroPrivilege::WriteRegistry: return QStringLiteral("写注册表");
    case TMacroPrivilege::CreateDataSource: return QStringLiteral("创建数据源");
    }
    return {};
}

} // namespace

void CheckMacroPrivilege(TMacroOrigin* origin, TMacroPrivilege kind, const QString& function,
                         const QStringList& targets)
{
    const QString what = function + QLatin1Char(' ') + targets.join(QStringLiteral(", "));
    if (!origin) {
        TLogUtils::Info(QString(), QStringLiteral("Macro.") + function, QStringLiteral("trusted: ") + what);
        return;
    }
    const QString doc = origin->FName;
    if (kind == TMacroPrivilege::WriteFile &&
        std::all_of(targets.begin(), targets.end(),
                    [&](const QString& t) { return Inside(ResolveMacroPath(t), origin->FFolder); })) {
        TLogUtils::Info(QString(), QStringLiteral("Macro.") + function, doc + QStringLiteral(": in its folder: ") + what);
        return;
    }
    auto it = origin->FAnswers.find(kind);
    bool allowed;
    if (it != origin->FAnswers.end()) {
        allowed = it->second;
    } else {
        // The multi-argument arg() substitutes in one pass, so a %2 inside a document name or
        // target stays as text.
        const QString text = QStringLiteral("文档“%1”中的宏要%2：\r\n%3 %4\r\n\r\n允许这个文档的宏%2吗？")
                                 .arg(doc, ActionText(kind), function, targets.join(QStringLiteral(", ")));
        allowed = PromptMessageBox(text, QStringLiteral("宏安全"), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
        // A refusal is kept as well, so later calls of this kind throw without asking again.
        origin->FAnswers[kind] = allowed;
    }
    TLogUtils::Info(QString(), QStringLiteral("Macro.") + function,
                    doc + (allowed ? QStringLiteral(": allowed: ") : QStringLiteral(": refused: ")) + what);
    if (!allowed)
        throw EMacroRefused(QStringLiteral("文档“%1”中的宏不得%2：%3").arg(doc, ActionText(kind), what));
}
