/*
 * Indexes the SHX files of a folder once, then loads a font at its first request and keeps the
 * result. The constructor fills FShxFiles, which does not change afterwards and so is read without
 * a lock. GetFontLib looks a name up there, has GetShxFileInfo parse the file and stores the font
 * in ShxFontLibList under FLock.
 */
#include "ShxFontManager.h"

#include "SysDir.h"
#include "SysUtils.h"

#include <QDir>
#include <QFile>

TShxFontManager::TShxFontManager() : TShxFontManager(SysDir().System() + QStringLiteral("Fonts/")) {}

TShxFontManager::TShxFontManager(const QString& FontDir) { LoadShxFileList(FontDir); }

void TShxFontManager::LoadShxFileList(const QString& FontDir)
{
    QDir dir(FontDir);
    if (!dir.exists())
        return;
    // Windows matches "*.shx" without case; so do we. In name order, the first of
    // two spellings of one name wins.
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.shx")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& fi : files) {
        // Drops the four characters of the extension and upper-cases the rest, so "txt.Shx" is
        // filed under "TXT".
        const QString key = fi.fileName().chopped(4).toUpper();
        if (!FShxFiles.contains(key))
            FShxFiles.insert(key, fi.filePath());
    }
}

QString TShxFontManager::FindShxFile(const QString& name) const { return FShxFiles.value(name.toUpper()); }

TShxFontLib* TShxFontManager::GetFontLib(const QString& FontFileName)
{
    const QString key = FontFileName.toUpper();
    // Held while the file is parsed too, so two threads asking for one font cannot load it twice.
    std::lock_guard<std::mutex> g(FLock);
    if (const auto it = ShxFontLibList.find(key); it != ShxFontLibList.end())
        return it->second.get();
    const QString path = FindShxFile(key);
    if (path.isEmpty())
        return nullptr;
    // The entry stays even when loading gives null, which prevents a second read; a name without a
    // file gets no entry.
    std::unique_ptr<TShxFontLib>& slot = ShxFontLibList[key];
    slot = GetShxFileInfo(path);
    return slot.get();
}

QStringList TShxFontManager::LoadedFontNames()
{
    std::lock_guard<std::mutex> g(FLock);
    QStringList names;
    for (const auto& [name, lib] : ShxFontLibList)
        names << name;
    return names;
}

std::unique_ptr<TShxFontLib> TShxFontManager::GetShxFileInfo(const QString& FileNamePath)
{
    try {
        QFile f(FileNamePath);
        if (!f.open(QIODevice::ReadOnly))
            throw Exception(f.errorString());
        const QByteArray data = f.readAll();
        if (f.error() != QFileDevice::NoError)
            throw Exception(f.errorString());
        return TShxFontLib::Parse(data, FileNamePath);
    } catch (const std::exception& e) {
        ShxFontLog(QStringLiteral("GetShxFileInfo"),
                   QStringLiteral("读取形文件出错 %1: %2").arg(FileNamePath, QString::fromUtf8(e.what())));
    }
    return nullptr;
}
