/*
 * Runs the drawing-cache index against real SQLite files in folders under the test root. The
 * database tests open an index on a folder, which creates or reuses DrawCache.index.db there, then
 * write records and read them back by id, name or path prefix. The import test first places a text
 * index in the folder, because opening the database is what reads it. Tests that compare whole
 * listings need a folder that holds no rows from elsewhere.
 */
#include "CodePage.h"
#include "DateUtils.h"
#include "DrawCacheDb.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

QString Folder(const QString& name) { return TestEnv::Root() + QLatin1Char('/') + name; }

// mkpath comes first because QFile::open does not create folders. The file is closed when f goes
// out of scope, so a database opened after this call sees the whole content.
void WriteBytes(const QString& fn, const QByteArray& b)
{
    QDir().mkpath(fn.left(fn.lastIndexOf(QLatin1Char('/'))));
    QFile f(fn);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(b);
}

std::unique_ptr<TFileInfo> Info(const QString& id, const QString& name, int32_t size = 10, bool ignore = false)
{
    auto i = std::make_unique<TFileInfo>();
    i->FileId = id;
    i->FileName = name;
    i->Size = size;
    i->LastModify = EncodeDateTime(2020, 5, 6, 7, 8, 9);
    i->SetIgnore(ignore);
    return i;
}

QStringList Names(TFileInfoList& l)
{
    QStringList n;
    for (int i = 0; i < l.Count(); ++i)
        n << l.Items(i)->FileName;
    return n;
}

} // namespace

TEST(DrawCacheIndexDb, FreshFolderGetsTheSchemaWordForWord)
{
    const QString dir = Folder(QStringLiteral("a/b/c"));
    TDrawCacheIndexDb db(dir);
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/DrawCache.index.db")));
    db.Close();

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir + QStringLiteral("/DrawCache.index.db")).toUtf8().constData(), &raw), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // Ordering by rowid returns the statements as they were created. The filter drops the indexes
    // SQLite adds by itself for the two primary keys, which have no SQL text.
    sqlite3_prepare_v2(raw, "select sql from sqlite_master where sql is not null order by rowid", -1, &st, nullptr);
    QStringList sql;
    while (sqlite3_step(st) == SQLITE_ROW)
        sql << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(raw);
    // SQLite keeps each statement as written, without its semicolon
    const QStringList want = {
        QStringLiteral("CREATE TABLE [UserEnv] ([Key] [varchar] (100) PRIMARY KEY, [Value] [varchar] (1000) )"),
        QStringLiteral("CREATE TABLE [FileIndex] ([FileId] [varchar] (50) PRIMARY KEY COLLATE NOCASE,[FileName] "
                       "[varchar] (1000) COLLATE NOCASE,[LastModify] [DateTime] ,[Size] [int], [State] [int], "
                       "[Attrib] [BLOB] )"),
        QStringLiteral("CREATE INDEX index_FileName on [FileIndex] (FileName)"),
    };
    EXPECT_EQ(sql, want);
}

TEST(DrawCacheIndexDb, UserEnvBindsItsKey)
{
    TDrawCacheIndexDb db(Folder(QStringLiteral("c")));
    EXPECT_EQ(db.GetUserEnv(QStringLiteral("k")), QString());
    db.SetUserEnv(QStringLiteral("k"), QStringLiteral("一"));
    db.SetUserEnv(QStringLiteral("k"), QStringLiteral("二"));
    // a quote in the key is data, not statement text
    db.SetUserEnv(QStringLiteral("it's"), QStringLiteral("v"));
    EXPECT_EQ(db.GetUserEnv(QStringLiteral("k")), QStringLiteral("二"));
    EXPECT_EQ(db.GetUserEnv(QStringLiteral("it's")), QStringLiteral("v"));
    // Pasted into the statement, this key would make the condition true for each row and return a
    // stored value; bound, it matches no key.
    EXPECT_EQ(db.GetUserEnv(QStringLiteral("x' or '1'='1")), QString());
}

TEST(DrawCacheIndexDb, UpsertKeepsAttribAndNamesMatchWithoutCase)
{
    TDrawCacheIndexDb db(Folder(QStringLiteral("c")));
    auto i = Info(QStringLiteral("AAAABBBBCCCCDDDDEEEEFFFF00001111"), QStringLiteral("/Dwg/One.dwg"));
    EXPECT_TRUE(db.SaveFileInfo(i.get()));
    TDrawAttrib attr;
    attr.Fingerprint = i->FileId;
    attr.Text = QStringLiteral("文字\r\n");
    // The result is true although no row has this id, so true does not mean that a row was
    // changed.
    EXPECT_TRUE(db.UpdateAttrib(QStringLiteral("x' or '1'='1"), &attr));  // touches nothing
    EXPECT_TRUE(db.UpdateAttrib(i->FileId, &attr));

    // FileId is a primary key with COLLATE NOCASE, so the lower-case id hits the same row and the
    // save becomes an update of name, size and flag.
    auto j = Info(i->FileId.toLower(), QStringLiteral("/dwg/two.dwg"), 20, true);
    db.SaveFileInfo(j.get());
    // The caller owns the returned object. The second argument asks for the Attrib data, which
    // must have survived the second save.
    std::unique_ptr<TFileInfo> r(db.FindByFileId(i->FileId, true));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->FileName, QStringLiteral("/dwg/two.dwg"));
    EXPECT_EQ(r->Size, 20);
    EXPECT_TRUE(r->Ignore());
    EXPECT_EQ(r->LastModify, j->LastModify);
    EXPECT_EQ(r->DrawAttrib()->Text, QStringLiteral("文字\r\n"));
    std::unique_ptr<TFileInfo> plain(db.FindByFileId(i->FileId, false));
    EXPECT_EQ(plain->DrawAttrib()->Text, QString());

    std::unique_ptr<TFileInfo> byName(db.FindByFileName(QStringLiteral("/DWG/TWO.DWG"), false));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->FileId, i->FileId);  // the id as it was first stored
    EXPECT_EQ(db.FindByFileName(QStringLiteral("/dwg/one.dwg"), false), nullptr);

    TFileInfoList all;
    EXPECT_EQ(db.ListByPath(QString(), &all), 1);
    db.DeleteFileInfo(i->FileId);
    EXPECT_EQ(db.ListByPath(QString(), &all), 0);
}

// The path acts as an SQL LIKE prefix: letter case is ignored, and % and _ stay wildcards. Names
// come sorted without case, which SQLite does by folding to lower case, so in hex % (25), / (2F),
// _ (5F), x (78). That puts /a_b before /aXb, though an upper-case X (58) would sort ahead of the
// underscore.
TEST(DrawCacheIndexDb, ListByPathPrefixRules)
{
    TDrawCacheIndexDb db(Folder(QStringLiteral("c")));
    const char* names[] = {"/b/x.dwg", "/A/c.dwg", "/a/b.dwg", "/a_b/d.dwg", "/aXb/e.dwg", "/a%/f.dwg"};
    int n = 0;
    for (const char* s : names) {
        // Pads the counter to 32 digits. The ids must differ, otherwise a later save would
        // overwrite an earlier row.
        auto i = Info(QStringLiteral("%1").arg(++n, 32, 10, QLatin1Char('0')), QString::fromLatin1(s));
        db.SaveFileInfo(i.get());
    }
    TFileInfoList l;
    struct Case {
        const char* path;
        QStringList want;
    } cases[] = {
        {"", {"/a%/f.dwg", "/a/b.dwg", "/A/c.dwg", "/a_b/d.dwg", "/aXb/e.dwg", "/b/x.dwg"}},
        {"/a/", {"/a/b.dwg", "/A/c.dwg"}},
        {"/a_b/", {"/a_b/d.dwg", "/aXb/e.dwg"}},  // "_" is any one character
        {"/a%", {"/a%/f.dwg", "/a/b.dwg", "/A/c.dwg", "/a_b/d.dwg", "/aXb/e.dwg"}},
        {"/c/", {}},
    };
    for (const Case& c : cases) {
        // The same list serves all cases, so ListByPath has to drop the names of the previous one;
        // the last case must leave it empty.
        EXPECT_EQ(db.ListByPath(QString::fromLatin1(c.path), &l), c.want.size()) << c.path;
        EXPECT_EQ(Names(l), c.want) << c.path;
    }
}

TEST(DrawCacheIndexDb, OldIndexIsImportedOnceLineByLine)
{
    const QString dir = Folder(QStringLiteral("old"));
    // Three of the seven lines are accepted. The second shows what is tolerated: leading blanks, a
    // blank before the comma, a date without time, and 是 as true. The last has a size that is no
    // number, read as 0, and no flag, read as false. The other four lack the quotes, the id, a
    // valid date or the closing quote.
    const QString lines[] = {
        QStringLiteral("\"/图纸/一.dwg\",1234,2016-3-8 14:05:09,0123456789ABCDEF0123456789ABCDEF,FALSE"),
        QStringLiteral("  \"/图纸/二.dwg\" ,55,2016-3-8,1111111111ABCDEF0123456789ABCDEF,是"),
        QStringLiteral("/图纸/no-quotes.dwg,1,2016-3-8,2222222222ABCDEF0123456789ABCDEF,FALSE"),
        QStringLiteral("\"/图纸/no-id.dwg\",1,2016-3-8,,FALSE"),
        QStringLiteral("\"/图纸/bad-date.dwg\",1,2016-13-45 99:00,3333333333ABCDEF0123456789ABCDEF,FALSE"),
        QStringLiteral("\"/图纸/no-close.dwg,1,2016-3-8,4444444444ABCDEF0123456789ABCDEF,FALSE"),
        QStringLiteral("\"/图纸/三.dwg\",x,2020-1-2 03:04:05,5555555555ABCDEF0123456789ABCDEF"),
    };
    QString text;
    for (const QString& l : lines)
        text += l + QStringLiteral("\r\n");

    struct Form {
        const char* name;
        QByteArray bytes;
    } forms[] = {
        {"ansi", ToAnsi(text)},
        {"utf-8 bom", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
    };
    for (const Form& f : forms) {
        // An existing database would suppress the import, so the second form needs an empty start.
        QDir(dir).removeRecursively();
        WriteBytes(dir + QStringLiteral("/DrawCache.index"), f.bytes);
        TDrawCacheIndexDb db(dir);  // the bad date does not stop the import
        // Four is exactly the number of bad lines, so the empty text after the last line break is
        // not counted as skipped.
        EXPECT_EQ(db.SkippedOldLines(), 4) << f.name;
        TFileInfoList l;
        ASSERT_EQ(db.ListByPath(QString(), &l), 3) << f.name;
        std::unique_ptr<TFileInfo> one(db.FindByFileName(QStringLiteral("/图纸/一.dwg"), false));
        ASSERT_NE(one, nullptr) << f.name;
        EXPECT_EQ(one->FileId, QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
        EXPECT_EQ(one->Size, 1234);
        EXPECT_EQ(one->LastModify, EncodeDateTime(2016, 3, 8, 14, 5, 9));
        EXPECT_FALSE(one->Ignore());
        std::unique_ptr<TFileInfo> two(db.FindByFileName(QStringLiteral("/图纸/二.dwg"), false));
        ASSERT_NE(two, nullptr) << f.name;
        EXPECT_TRUE(two->Ignore());
        EXPECT_EQ(two->Size, 55);
        EXPECT_EQ(two->LastModify, EncodeDateTime(2016, 3, 8));
        std::unique_ptr<TFileInfo> three(db.FindByFileName(QStringLiteral("/图纸/三.dwg"), false));
        ASSERT_NE(three, nullptr) << f.name;
        EXPECT_EQ(three->Size, 0);
        EXPECT_FALSE(three->Ignore());
        EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/DrawCache.index")));  // left in place

        // an initialised folder never reads the old index again
        db.DeleteFileInfo(one->FileId);
        db.Close();
        // One of three rows was deleted, so 2 shows that nothing was imported again; a second
        // import would bring back the third.
        TDrawCacheIndexDb again(dir);
        EXPECT_EQ(again.ListByPath(QString(), &l), 2) << f.name;
    }
}

TEST(DrawCacheIndexDb, OldIndexLineParsing)
{
    struct Case {
        const char* line;
        bool ok;
        const char* id;
        bool ignore;
    } cases[] = {
        {"\"/a.dwg\",1,2016-3-8 14:05:09,ID1,TRUE", true, "ID1", true},
        {"\"/a.dwg\",1,2016-3-8 14:05:09,ID1,t", true, "ID1", true},
        {"\"/a.dwg\",1,2016-3-8 14:05:09,ID1", true, "ID1", false},
        {"\"/a.dwg\" 1,2016-3-8,ID1,TRUE", false, "", false},   // no comma after the name
        {"\"\",1,2016-3-8,ID1,TRUE", false, "", false},          // empty name
        {"\"/a.dwg\",1,,ID1,TRUE", false, "", false},            // no date
        {"\"/a.dwg\",1,2016-3-8 25:00:00,ID1,TRUE", false, "", false},
        {"", false, "", false},
    };
    for (const Case& c : cases) {
        TFileInfo i;
        // The parser is static and needs no database. The fields of i are looked at only after
        // success, so these cases fix nothing about them on failure.
        EXPECT_EQ(TDrawCacheIndexDb::ParseOldIndexLine(QString::fromUtf8(c.line), i), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(i.FileId, QString::fromLatin1(c.id)) << c.line;
            EXPECT_EQ(i.Ignore(), c.ignore) << c.line;
        }
    }
}
