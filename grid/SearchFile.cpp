#include "SearchFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <exception>

QString TSearchFile::Shown(const QString& name) const
{
    return CaseSensi ? name : QLocale::system().toLower(name);
}

void TSearchFile::StartSearch()
{
    FStop = false;
    SearchFolder(FilePath);
    if (OnEndSearch)
        OnEndSearch(this);
}

void TSearchFile::SearchFolder(QString path)
{
    if (!path.isEmpty() && !path.endsWith(u'/'))
        path += u'/';
    QDir dir(path.isEmpty() ? QStringLiteral(".") : path);
    // The mask matches without case; hidden entries are left out.
    dir.setNameFilters({FileName});
    const QStringList files = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : files) {
        if (FStop)
            return;
        QCoreApplication::processEvents();
        if (FStop)
            return;
        try {
            if (OnFindFile)
                OnFindFile(this, path + Shown(name));
        } catch (...) {
            FStop = true;  // a failing handler ends the search, the error goes no further
        }
    }
    if (!IncludeSub)
        return;
    QDir all(path.isEmpty() ? QStringLiteral(".") : path);
    const QFileInfoList entries = all.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries) {
        if (FStop)
            return;
        QCoreApplication::processEvents();
        // A linked folder may lead back to a parent: never entered.
        if (e.isDir() && !e.isSymLink())
            SearchFolder(path + e.fileName() + u'/');
    }
}
