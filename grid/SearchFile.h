// TSearchFile: walks a folder, and on request its sub-folders, and reports
// every plain file whose name matches a mask (without regard to case). Hidden
// entries (names beginning with a dot) are passed over, and folders reached
// through symbolic links are not entered, so a link back to a parent ends.
#pragma once

#include <QString>

#include <functional>

class TSearchFile {
public:
    using TFindFileEvent = std::function<void(TSearchFile* Sender, const QString& FileName)>;
    using TNotifyEvent = std::function<void(TSearchFile* Sender)>;

    // Clears Stop, searches FilePath for FileName, then raises OnEndSearch.
    void StartSearch();

    QString FilePath;
    QString FileName = QStringLiteral("*.*");
    bool IncludeSub = false;
    // When false, reported file names (not their folders) are lower-cased.
    bool CaseSensi = false;
    TFindFileEvent OnFindFile;
    TNotifyEvent OnEndSearch;

    bool Stop() const { return FStop; }
    // Any value written asks a running search to end.
    void SetStop(bool) { FStop = true; }

private:
    void SearchFolder(QString path);
    QString Shown(const QString& name) const;

    bool FStop = false;
};
