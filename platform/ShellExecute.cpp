/*
 * Splits command lines by the Windows rules and starts programs detached, or hands files and
 * folders to the desktop's opener. ShellExecute checks the verb, has findProgram make an absolute
 * path, and then chooses by whether that path is an executable file. Arguments reach the program
 * as a list with no shell in between.
 */
#include "ShellExecute.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

QStringList SplitCommandLine(const QString& commandLine)
{
    QStringList args;
    QString current;
    bool inQuotes = false;
    // Tells an empty argument from none: a "" b gives three arguments, while a run of blanks adds
    // nothing.
    bool haveArg = false;
    const qsizetype n = commandLine.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = commandLine[i];
        if (c == QLatin1Char('\\')) {
            // The whole run is counted first, since its meaning depends on what follows. Three
            // backslashes and a quote give one backslash and a literal quote; in C:\dir the
            // backslash stays as it is.
            qsizetype count = 0;
            while (i + count < n && commandLine[i + count] == QLatin1Char('\\'))
                ++count;
            const bool beforeQuote = i + count < n && commandLine[i + count] == QLatin1Char('"');
            if (beforeQuote) {
                current += QString(count / 2, QLatin1Char('\\'));
                if (count % 2 == 1) {
                    current += QLatin1Char('"');
                    i += count;  // past the escaped quote
                } else {
                    i += count - 1;  // the quote is read next
                }
            } else {
                current += QString(count, QLatin1Char('\\'));
                i += count - 1;
            }
            haveArg = true;
        } else if (c == QLatin1Char('"')) {
            // Inside quotes a doubled quote adds one quote and the quoted part goes on: "a""b"
            // becomes a"b.
            if (inQuotes && i + 1 < n && commandLine[i + 1] == QLatin1Char('"')) {
                current += QLatin1Char('"');
                ++i;
            } else {
                inQuotes = !inQuotes;
            }
            haveArg = true;
        } else if ((c == QLatin1Char(' ') || c == QLatin1Char('\t')) && !inQuotes) {
            if (haveArg)
                args << current;
            current.clear();
            haveArg = false;
        } else {
            current += c;
            haveArg = true;
        }
    }
    // The last argument has no blank after it to end it; an unclosed quote also ends here.
    if (haveArg)
        args << current;
    return args;
}

static QString findProgram(const QString& file, const QString& dir)
{
    // A name with a slash is not looked up on PATH; a bare name is tried in dir first, then on
    // PATH.
    if (file.contains(QLatin1Char('/'))) {
        const QFileInfo info(QFileInfo(file).isRelative() && !dir.isEmpty() ? dir + QLatin1Char('/') + file : file);
        return info.absoluteFilePath();
    }
    if (!dir.isEmpty() && QFileInfo::exists(dir + QLatin1Char('/') + file))
        return QFileInfo(dir + QLatin1Char('/') + file).absoluteFilePath();
    const QString onPath = QStandardPaths::findExecutable(file);
    // This path may not exist; ShellExecute checks that.
    return onPath.isEmpty() ? QFileInfo(file).absoluteFilePath() : onPath;
}

intptr_t ShellExecute(const QString& verb, const QString& file, const QString& parameters, const QString& dir,
                      int showCmd)
{
    Q_UNUSED(showCmd);  // a started program shows its own windows
    if (!verb.isEmpty() && verb.compare(QLatin1String("open"), Qt::CaseInsensitive) != 0 &&
        verb.compare(QLatin1String("runas"), Qt::CaseInsensitive) != 0)
        return SE_ERR_NOASSOC;
    if (file.isEmpty())
        return SE_ERR_FNF;
    const QString path = findProgram(file, dir);
    const QFileInfo info(path);
    if (!info.exists())
        return SE_ERR_FNF;
    // isFile is needed because folders normally carry the execute permission too and would
    // otherwise be started as programs.
    if (info.isFile() && info.isExecutable()) {
        if (!QProcess::startDetached(path, SplitCommandLine(parameters), dir))
            return SE_ERR_ACCESSDENIED;
        return 42;
    }
    // A folder or a document: the desktop's handler opens it.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {path}))
        return SE_ERR_NOASSOC;
    return 42;
}
