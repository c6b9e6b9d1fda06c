// A user's "FileIndexs.db" as the client lays it out, for the shell
// extension's tests: the client's three tables, its registry value "Current"
// naming the folder, and a cloud root with files in it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct sqlite3;

class TFileIndexFixture {
public:
    // Creates the data folder, the database and the cloud root below base,
    // writes "Rootdir" (as rootText when given, else the root with "/") and "Current".
    explicit TFileIndexFixture(const QString& base, const QString& rootText = QString());
    ~TFileIndexFixture();

    const QString& DataDir() const { return FDataDir; }
    const QString& Root() const { return FRoot; }
    QString DbFile() const { return FDataDir + QStringLiteral("FileIndexs.db"); }
    // The local file of a cloud path, created (with its folders) when create is set.
    QString LocalPath(const QString& cloudPath, bool create = false) const;

    // Inserts or replaces the row of a cloud path; metaData null writes NULL.
    void SetRow(const QString& cloudPath, int state, const char* metaData = nullptr);
    void SetState(const QString& cloudPath, int state);
    void DeleteRow(const QString& cloudPath);
    void SetUserEnv(const QString& key, const QString& value);

private:
    void exec(const char* sql, const QStringList& texts, const QList<int>& ints = {});

    QString FDataDir;
    QString FRoot;
    sqlite3* FDb = nullptr;
};
