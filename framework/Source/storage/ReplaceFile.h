// A new file written beside a target and renamed over it, so that the target
// holds its old or its new bytes whatever happens in between.
#pragma once

#include <QByteArray>
#include <QString>

class TReplaceFile {
public:
    // Creates the new file (exclusively, under a free name); raises EFilerError.
    explicit TReplaceFile(const QString& target);
    // Removes the new file unless committed.
    ~TReplaceFile();
    TReplaceFile(const TReplaceFile&) = delete;
    TReplaceFile& operator=(const TReplaceFile&) = delete;

    int Fd() const { return FFd; }
    // Buffered; raises EFilerError with the system's text.
    void Write(const char* data, qsizetype n);
    void Write(const QByteArray& b) { Write(b.constData(), b.size()); }
    void Pad(qsizetype n, char c = 0);
    void Flush();
    // Flushes, syncs, gives it the target's permissions and renames it over
    // the target. Answers the still open descriptor when keep is set (the
    // caller closes it), else -1.
    int Commit(bool keep);

private:
    QByteArray FTarget, FTmp, FBuf;
    int FFd = -1;
    bool FDone = false;
};
