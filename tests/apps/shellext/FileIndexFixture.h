// A user's "FileIndexs.db" written by the client's own database code
// (TLocalFileDb), which also names the folder in the registry value
// "Current"; and a cloud root with files in it.
#pragma once

#include "LocalFileDb.h"

#include <QColor>
#include <QString>
#include <memory>

class TFileIndexFixture {
public:
    // Opens the database of a user, creates the cloud root below base and
    // writes "Rootdir" (as rootText when given, else the root with a final "/").
    explicit TFileIndexFixture(const QString& base, const QString& rootText = QString());

    ILocalFileDb& Db() { return *FDb; }
    QString DataDir() const { return TLocalFileDb::UserDbFolder(UserId); }
    const QString& Root() const { return FRoot; }
    QString DbFile() const { return FDb->FileName(); }
    // The local file of a cloud path, created (with its folders) when create is set.
    QString LocalPath(const QString& cloudPath, bool create = false) const;

    // Writes the row of a cloud path in a state; with metaData also its metadata
    // text (a row the client inserted has none: NULL).
    void SetRow(const QString& cloudPath, int state, const char* metaData = nullptr);
    void SetState(const QString& cloudPath, int state);

    static inline const QString UserId = QStringLiteral("u1001");

private:
    QString FRoot;
    std::unique_ptr<TLocalFileDb> FDb;
};

// A w x h PNG picture: a frame, a diagonal and a label, in one colour.
QByteArray TestPng(int w, int h, QColor c, const QString& label);
