// TShxFontManager: the SHX fonts of the font folder ("Fonts/" in the system
// folder), found once when the manager is made and loaded on first use.
// A font that failed to load is remembered and not read again.
#pragma once

#include "ShxFontLib.h"

#include <QHash>
#include <QString>

#include <map>
#include <memory>
#include <mutex>

class TShxFontManager {
public:
    // The font folder of the program's system folder.
    TShxFontManager();
    // The "*.shx" files of FontDir (a missing folder gives no fonts).
    explicit TShxFontManager(const QString& FontDir);
    TShxFontManager(const TShxFontManager&) = delete;
    TShxFontManager& operator=(const TShxFontManager&) = delete;

    // The font of that name (file name without extension, any letter case),
    // loaded on the first request; nil when there is none or it cannot be read.
    TShxFontLib* GetFontLib(const QString& FontFileName);
    // Reads and parses one font file; nil on any failure, which is logged.
    static std::unique_ptr<TShxFontLib> GetShxFileInfo(const QString& FileNamePath);
    // The path of the upper-cased name, or empty.
    QString FindShxFile(const QString& name) const;

    const QHash<QString, QString>& ShxFiles() const { return FShxFiles; }
    // The fonts asked for so far, nil for those that failed.
    QStringList LoadedFontNames();

private:
    void LoadShxFileList(const QString& FontDir);

    QHash<QString, QString> FShxFiles;  // upper-cased name without ".shx" -> path
    std::mutex FLock;                   // ShxFontLibList
    std::map<QString, std::unique_ptr<TShxFontLib>> ShxFontLibList;  // owns the fonts
};
