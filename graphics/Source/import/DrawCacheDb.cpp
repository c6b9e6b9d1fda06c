/*
 * Keeps a SQLite database in the cache folder with one row per cached drawing and a small
 * key/value table, and moves records between those rows and objects in memory. Open must succeed
 * first: it opens or creates the database, makes the tables under the write lock and, when it was
 * the one to create them, reads in the old text index. Lookups and writes then run through
 * short-lived prepared statements with bound values. Saving a record and setting a key first look
 * for the row and then update or insert it inside one transaction. SQLite errors come out as
 * ESQLiteException.
 */
#include "DrawCacheDb.h"

#include "CodePage.h"
#include "DateUtils.h"
#include "LogUtils.h"
#include "StreamUtils.h"
#include "SysFuns.h"
#include "XMLUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <sqlite3.h>

KV_CLASS_IMPL(TFileInfo, TDataPacket) {}
KV_CLASS_IMPL(TFileInfoList, TNorDataList) {}

// ---------------------------------------------------------------- TFileInfo

TFileInfo::TFileInfo() : FDrawAttrib(std::make_unique<TDrawAttrib>()) {}
TFileInfo::~TFileInfo() = default;

// The stream has no field names or tags at this level, so LoadFromStream must read the same fields
// in exactly this order, base class part first. A new field has to go into both methods at the
// same place.
void TFileInfo::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamString(stream, FileId);
    WriteStreamString(stream, FileName);
    WriteStreamInteger(stream, Size);
    WriteStreamDouble(stream, LastModify);
    WriteStreamInteger(stream, State);
    FDrawAttrib->SaveToStream(stream);
}

void TFileInfo::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    ReadStreamString(stream, FileId);
    ReadStreamString(stream, FileName);
    ReadStreamInteger(stream, Size);
    ReadStreamDouble(stream, LastModify);
    ReadStreamInteger(stream, State);
    FDrawAttrib->LoadFromStream(stream);
}

// A source of another class passes only its base part on. The attributes are copied into this
// record's own object, so the two records never share one.
void TFileInfo::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TFileInfo*>(sou); s && s != this) {
        FileId = s->FileId;
        FileName = s->FileName;
        Size = s->Size;
        LastModify = s->LastModify;
        State = s->State;
        FDrawAttrib->AssignFrom(s->FDrawAttrib.get());
    }
    TDataPacket::AssignFrom(sou);
}

void TFileInfo::Clear()
{
    TDataPacket::Clear();
    FileId.clear();
    FileName.clear();
    Size = 0;
    State = 0;
    // The attribute object is emptied, not replaced, so a pointer obtained from DrawAttrib() stays
    // valid.
    FDrawAttrib->Clear();
}

// Fields are looked up by attribute name when decoding, so the names here and in XMLDecode must
// match; their order is free.
void TFileInfo::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLAttr(XMLNode, QStringLiteral("FileId"), FileId);
    WriteXMLAttr(XMLNode, QStringLiteral("FileName"), FileName);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("Size"), Size);
    WriteXMLAttrDateTime(XMLNode, QStringLiteral("LastModify"), LastModify);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("State"), State);
    WriteXMLPacket(XMLNode, QStringLiteral("DrawAttrib"), FDrawAttrib.get());
}

void TFileInfo::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    FileId = ReadXMLAttr(XMLNode, QStringLiteral("FileId"));
    FileName = ReadXMLAttr(XMLNode, QStringLiteral("FileName"));
    Size = ReadXMLAttrInteger(XMLNode, QStringLiteral("Size"));
    ReadXMLAttrDateTime(XMLNode, QStringLiteral("LastModify"), LastModify);
    State = ReadXMLAttrInteger(XMLNode, QStringLiteral("State"));
    ReadXMLPacket(XMLNode, QStringLiteral("DrawAttrib"), FDrawAttrib.get());
}

// Items() casts statically to TFileInfo, so records the list makes for itself must be of that
// class.
TFileInfoList::TFileInfoList() { SetNewRecordClass(TFileInfo::StaticClass()); }

// ---------------------------------------------------------------- statements

namespace {

// Key has no collation of its own, so keys that differ only in case are separate entries. SQLite
// does not enforce the varchar lengths in these tables.
const char* const SqlCreateUserEnv =
    "CREATE TABLE [UserEnv] ([Key] [varchar] (100) PRIMARY KEY, [Value] [varchar] (1000) );";
// NOCASE makes the ids "AB1" and "ab1" the same row, and name lookups ignore case as well; SQLite
// folds only ASCII letters here. FileName is not unique, so several ids may carry the same name.
const char* const SqlCreateFileIndex =
    "CREATE TABLE [FileIndex] ([FileId] [varchar] (50) PRIMARY KEY COLLATE NOCASE,[FileName] [varchar] (1000) "
    "COLLATE NOCASE,[LastModify] [DateTime] ,[Size] [int], [State] [int], [Attrib] [BLOB] );";
const char* const SqlCreateIndex = "CREATE INDEX index_FileName on [FileIndex] (FileName);";

// The key is bound, never pasted into the text.
const char* const SqlGetUserEnv = "Select [Value] from [UserEnv] where [key] = :key;";
const char* const SqlInsertUserEnv = "Insert into [UserEnv] ([key], [Value]) values (:key, :value);";
const char* const SqlUpdateUserEnv = "Update [UserEnv] set [Value] = :value where key = :key ;";

// The variants with "*" fetch the Attrib blob too; the ones with a column list leave it out, so a
// plain lookup need not load it.
const char* const SqlFindIdAll = "Select * from [FileIndex] where [FileId] = :FileId;";
const char* const SqlFindId = "Select FileId,FileName,LastModify,Size,State from [FileIndex] where [FileId] = :FileId;";
const char* const SqlFindNameAll = "Select * from [FileIndex] where [FileName] = :FileName;";
const char* const SqlFindName =
    "Select FileId,FileName,LastModify,Size,State from [FileIndex] where [FileName] = :FileName;";
const char* const SqlListByPath =
    "Select FileId,FileName,LastModify,Size,State from [FileIndex] where [FileName] like :path order by FileName;";
const char* const SqlInsertFile = "Insert into [FileIndex] ([FileId], [FileName], [LastModify], [Size], [State]) "
                                  "values (:FileId, :FileName, :LastModify, :Size, :State);";
// Attrib is not in the list, so saving a record again keeps the attributes already stored. FileId
// is not rewritten either, so the row keeps the spelling it was inserted with.
const char* const SqlUpdateFile = "Update [FileIndex] set [FileName] = :FileName,[LastModify] = :LastModify,[Size] = "
                                  ":Size,[State] = :State where [FileId] = :FileId;";
// The id is bound, never pasted into the text.
const char* const SqlUpdateAttrib = "Update [FileIndex] set Attrib = ? where [FileId] = :FileId;";
const char* const SqlDeleteFile = "delete from [FileIndex] where [FileId] = :FileId;";

// The byte order mark decides the encoding and is cut off, three bytes for UTF-8 and two for
// UTF-16, so that it does not end up before the first line's opening quote. Text without a mark is
// taken as ANSI.
QString OldIndexText(const QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder dec(QStringConverter::Utf16LE);
        return dec.decode(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder dec(QStringConverter::Utf16BE);
        return dec.decode(bytes.mid(2));
    }
    return FromAnsi(bytes);
}

// The next comma-separated field of rest; a field without a following comma takes the rest.
QString TakeField(QString& rest)
{
    // With rest "12,x,y" the calls give "12", "x" and "y" in turn and leave rest empty; further
    // calls return empty strings, which is how a line that is too short shows itself to the
    // parser.
    const int comma = rest.indexOf(QLatin1Char(','));
    QString f;
    if (comma < 0) {
        f = rest;
        rest.clear();
    } else {
        f = rest.left(comma);
        rest = rest.mid(comma + 1);
    }
    return f;
}

} // namespace

const char* const TDrawCacheIndexDb::IndexName = "DrawCache.index";

// A prepared statement with its parameters bound by name.
class TDrawCacheIndexDb::TQuery {
public:
    TQuery(sqlite3* db, const char* sql) : FDb(db)
    {
        // On a failed prepare SQLite leaves the statement null, so nothing is lost when the
        // constructor throws and the destructor does not run.
        if (sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr) != SQLITE_OK)
            Fail();
    }
    ~TQuery() { sqlite3_finalize(FStmt); }
    TQuery(const TQuery&) = delete;
    TQuery& operator=(const TQuery&) = delete;

    // SQLite numbers parameters from 1 and returns 0 for an unknown name, so a misspelt name
    // raises an exception here instead of leaving a parameter NULL.
    int Index(const char* name) const
    {
        const int i = sqlite3_bind_parameter_index(FStmt, name);
        if (i == 0)
            throw ESQLiteException(QStringLiteral("no parameter ") + QString::fromLatin1(name));
        return i;
    }
    void BindText(const char* name, const QString& v)
    {
        const QByteArray u = v.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because u is gone when
        // this method returns.
        Check(sqlite3_bind_text(FStmt, Index(name), u.constData(), static_cast<int>(u.size()), SQLITE_TRANSIENT));
    }
    void BindInt(const char* name, int64_t v) { Check(sqlite3_bind_int64(FStmt, Index(name), v)); }
    void BindFloat(const char* name, double v) { Check(sqlite3_bind_double(FStmt, Index(name), v)); }
    void BindBlob(int index, const QByteArray& v)
    {
        Check(sqlite3_bind_blob(FStmt, index, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    }
    void ClearBindings() { sqlite3_clear_bindings(FStmt); }

    // True while a row is there.
    bool Step()
    {
        // Both a row and a normal end are successes here; other codes throw. Writing statements
        // are run by a single Step, which returns false for them.
        const int rc = sqlite3_step(FStmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            Fail();
        return false;
    }
    void Reset() { sqlite3_reset(FStmt); }

    // Result columns are found by name, so ReadRecord works with each of the select lists above.
    // The result is -1 when the column was not selected.
    int Column(const char* name) const
    {
        for (int i = 0, n = sqlite3_column_count(FStmt); i < n; ++i)
            if (sqlite3_stricmp(sqlite3_column_name(FStmt, i), name) == 0)
                return i;
        return -1;
    }
    QString Text(int c) const
    {
        // The text must be fetched before its length: the first call settles the UTF-8 form that
        // sqlite3_column_bytes then measures. A NULL column gives a null string.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, c));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(FStmt, c)) : QString();
    }
    double Float(int c) const { return sqlite3_column_double(FStmt, c); }
    int64_t Int(int c) const { return sqlite3_column_int64(FStmt, c); }
    bool IsNull(int c) const { return sqlite3_column_type(FStmt, c) == SQLITE_NULL; }
    QByteArray Blob(int c) const
    {
        const void* p = sqlite3_column_blob(FStmt, c);
        return QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(FStmt, c));
    }

    // One row into a record.
    void ReadRecord(TFileInfo& info, bool WithAttrib) const
    {
        info.FileId = Text(Column("FileId"));
        info.FileName = Text(Column("FileName"));
        info.LastModify = Float(Column("LastModify"));
        info.Size = static_cast<int32_t>(Int(Column("Size")));
        // The State column travels through the record's status word, here and in SaveFileInfo, so
        // the ignore mark survives a round trip; the State member is not touched.
        info.SetDataStatus(static_cast<int32_t>(Int(Column("State"))));
        const int a = WithAttrib ? Column("Attrib") : -1;
        // Attrib is NULL until UpdateAttrib has been called for the row; the new record then
        // simply keeps its default attributes.
        if (a >= 0 && !IsNull(a)) {
            TMemoryStream ms;
            ms.LoadFromBytes(Blob(a));
            ms.SetPosition(0);
            info.DrawAttrib()->LoadFromStream(ms);
        }
    }

private:
    void Check(int rc) const
    {
        if (rc != SQLITE_OK)
            Fail();
    }
    // The message belongs to the connection's latest failed call, so this must run before anything
    // else uses the connection.
    [[noreturn]] void Fail() const { throw ESQLiteException(QString::fromUtf8(sqlite3_errmsg(FDb))); }

    sqlite3* FDb;
    sqlite3_stmt* FStmt = nullptr;
};

// ---------------------------------------------------------------- TDrawCacheIndexDb

TDrawCacheIndexDb::TDrawCacheIndexDb() = default;

TDrawCacheIndexDb::TDrawCacheIndexDb(const QString& Path) { Open(Path); }

TDrawCacheIndexDb::~TDrawCacheIndexDb() { Close(); }

// Clearing the handle makes a second call harmless; Open and the destructor both rely on that.
void TDrawCacheIndexDb::Close()
{
    if (FDb) {
        sqlite3_close_v2(FDb);
        FDb = nullptr;
    }
}

void TDrawCacheIndexDb::CheckDb() const
{
    if (!FDb)
        throw ESQLiteException(QStringLiteral("database not open"));
}

void TDrawCacheIndexDb::Exec(const char* sql)
{
    CheckDb();
    char* err = nullptr;
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // The message is copied into a QString before SQLite's buffer is released.
        const QString msg = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errmsg(FDb));
        sqlite3_free(err);
        throw ESQLiteException(msg);
    }
}

// Runs f between BEGIN and COMMIT and passes its exception on after undoing the work. SQLite
// transactions do not nest, so f must not call anything that starts one, such as SaveFileInfo or
// SetUserEnv. BEGIN stands outside the try because there is nothing to roll back if it fails.
template <class F>
void TDrawCacheIndexDb::InTransaction(F f)
{
    // Taking the write lock up front lets the busy timeout cover a reader
    // that turns writer; a deferred one could not wait for another process.
    Exec("BEGIN IMMEDIATE;");
    try {
        f();
        Exec("COMMIT;");
    } catch (...) {
        // Called directly rather than through Exec, so a failing rollback cannot throw and replace
        // the original exception.
        sqlite3_exec(FDb, "ROLLBACK;", nullptr, nullptr, nullptr);
        throw;
    }
}

bool TDrawCacheIndexDb::Open(const QString& Path)
{
    Close();
    FPath = Path;
    if (!FPath.endsWith(QLatin1Char('/')) && !FPath.endsWith(QLatin1Char('\\')))
        FPath += QLatin1Char('/');
    FDbFile = FPath + QLatin1String(IndexName) + QStringLiteral(".db");
    // SQLite can create the file but not the folder it lies in.
    if (!QFileInfo::exists(FDbFile))
        QDir().mkpath(FPath);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(FDbFile.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        // SQLite may hand out a handle even when opening fails; it still has to be closed, and
        // only after its message has been read.
        sqlite3_close_v2(db);
        throw ESQLiteException(msg);
    }
    FDb = db;
    // Set before the first transaction, so that BEGIN IMMEDIATE waits for another process up to
    // this limit instead of failing at once.
    sqlite3_busy_timeout(FDb, BusyTimeoutMs);
    // Two processes may open a fresh folder at once: the check and the
    // creation run under the write lock, so only one of them creates.
    bool created = false;
    InTransaction([&] {
        TQuery q(FDb, "select 1 from sqlite_master where type = 'table' and name = 'UserEnv';");
        // UserEnv stands for the whole schema, since all three statements are committed together.
        // The return leaves only the lambda; the empty transaction is still committed.
        if (q.Step())
            return;
        Exec(SqlCreateUserEnv);
        Exec(SqlCreateFileIndex);
        Exec(SqlCreateIndex);
        created = true;
    });
    // The import waits until the transaction has ended, because each SaveFileInfo opens its own.
    if (created)
        ImportOldIndex();
    return true;
}

QString TDrawCacheIndexDb::GetUserEnv(const QString& Key)
{
    CheckDb();
    TQuery q(FDb, SqlGetUserEnv);
    q.BindText(":key", Key);
    // An unknown key gives a null string, not an error.
    return q.Step() ? q.Text(0) : QString();
}

void TDrawCacheIndexDb::SetUserEnv(const QString& Key, const QString& Value)
{
    CheckDb();
    // The lookup and the write share one write lock. Otherwise two processes could both find the
    // key missing and the second insert would break the primary key.
    InTransaction([&] {
        // The inner block finalizes the lookup statement before the write begins.
        bool exists;
        {
            TQuery q(FDb, SqlGetUserEnv);
            q.BindText(":key", Key);
            exists = q.Step();
        }
        TQuery w(FDb, exists ? SqlUpdateUserEnv : SqlInsertUserEnv);
        w.ClearBindings();
        w.BindText(":key", Key);
        w.BindText(":value", Value);
        w.Step();
    });
}

TFileInfo* TDrawCacheIndexDb::FindOne(const char* sql, const char* param, const QString& value, bool WithAttrib)
{
    CheckDb();
    TQuery q(FDb, sql);
    q.BindText(param, value);
    if (!q.Step())
        return nullptr;
    // The unique_ptr frees the record if reading the row throws; on success ownership passes to
    // the caller.
    auto info = std::make_unique<TFileInfo>();
    q.ReadRecord(*info, WithAttrib);
    return info.release();
}

TFileInfo* TDrawCacheIndexDb::FindByFileId(const QString& FileId, bool WithAttrib)
{
    return FindOne(WithAttrib ? SqlFindIdAll : SqlFindId, ":FileId", FileId, WithAttrib);
}

TFileInfo* TDrawCacheIndexDb::FindByFileName(const QString& FileName, bool WithAttrib)
{
    return FindOne(WithAttrib ? SqlFindNameAll : SqlFindName, ":FileName", FileName, WithAttrib);
}

int TDrawCacheIndexDb::ListByPath(const QString& Path, TFileInfoList* List)
{
    CheckDb();
    List->ClearItems();
    TQuery q(FDb, SqlListByPath);
    // This is a plain prefix match: "D:/a" also finds "D:/ab/x.dwg", while "D:/a/" stays within
    // that folder and its subfolders.
    q.BindText(":path", Path + QLatin1Char('%'));
    while (q.Step()) {
        auto info = std::make_unique<TFileInfo>();
        q.ReadRecord(*info, false);
        List->Add(info.release());
    }
    return List->Count();
}

// Inserts or updates by FileId, with lookup and write under one lock as in SetUserEnv. The
// attributes are not written; UpdateAttrib stores them separately.
bool TDrawCacheIndexDb::SaveFileInfo(TFileInfo* Info)
{
    CheckDb();
    InTransaction([&] {
        bool exists;
        {
            TQuery q(FDb, SqlFindIdAll);
            q.BindText(":FileId", Info->FileId);
            exists = q.Step();
        }
        TQuery w(FDb, exists ? SqlUpdateFile : SqlInsertFile);
        w.ClearBindings();
        w.BindText(":FileId", Info->FileId);
        w.BindText(":FileName", Info->FileName);
        w.BindFloat(":LastModify", Info->LastModify);
        w.BindInt(":Size", Info->Size);
        w.BindInt(":State", Info->DataStatus());
        w.Step();
    });
    return true;
}

// The row must exist already, so SaveFileInfo comes first for a new drawing: an update that
// matches no row is not an error to SQLite, and the result is true then too.
bool TDrawCacheIndexDb::UpdateAttrib(const QString& FileId, TDataPacket* Attrib)
{
    CheckDb();
    TMemoryStream ms;
    Attrib->SaveToStream(ms);
    ms.SetPosition(0);
    TQuery q(FDb, SqlUpdateAttrib);
    // The blob's "?" has no name to look up; as the first parameter in the statement it has index
    // 1, and :FileId follows as 2.
    q.BindBlob(1, ms.ToBytes());
    q.BindText(":FileId", FileId);
    q.Step();
    return true;
}

void TDrawCacheIndexDb::DeleteFileInfo(const QString& FileId)
{
    CheckDb();
    TQuery q(FDb, SqlDeleteFile);
    q.BindText(":FileId", FileId);
    q.Step();
}

// Expects a quoted name, then size, date, id and ignore mark, separated by commas. For
// "D:\a,b.dwg",2048,DATE,K7,1 the name is D:\a,b.dwg, since its comma lies inside the quotes, the
// size is 2048, the id K7, and the final 1 goes to StrToBoolEx.
bool TDrawCacheIndexDb::ParseOldIndexLine(const QString& line, TFileInfo& info)
{
    const QString s = line.trimmed();
    if (!s.startsWith(QLatin1Char('"')))
        return false;
    const int close = s.indexOf(QLatin1Char('"'), 1);
    if (close < 0)
        return false;
    const QString name = s.mid(1, close - 1);
    QString rest = s.mid(close + 1).trimmed();
    if (!rest.startsWith(QLatin1Char(',')))
        return false;
    rest.remove(0, 1);
    // A size that is not a number becomes 0 and the line is kept, whereas a missing date, name or
    // id rejects it.
    const int32_t size = StrToIntDef(TakeField(rest), 0);
    const QString date = TakeField(rest).trimmed();
    if (date.isEmpty())
        return false;
    TDateTime modified;
    try {
        modified = XMLStrToDateTime(date);
    } catch (const EConvertError&) {
        // one unreadable date costs that line, not the whole import
        return false;
    }
    const QString id = TakeField(rest).trimmed();
    if (name.isEmpty() || id.isEmpty())
        return false;
    // The record is changed only after all checks have passed, so a rejected line leaves info as
    // it was.
    info.Clear();
    info.FileName = name;
    info.Size = size;
    info.LastModify = modified;
    info.FileId = id;
    info.SetIgnore(StrToBoolEx(rest.trimmed()));
    return true;
}

void TDrawCacheIndexDb::ImportOldIndex()
{
    // Reset before the file is looked for, so a folder without an old index reports 0 skipped
    // lines.
    FSkippedOldLines = 0;
    QFile f(FPath + QLatin1String(IndexName));
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return;
    const QString text = OldIndexText(f.readAll());
    f.close();
    for (const QString& line : SplitTextLines(text)) {
        TFileInfo info;
        // If an id occurs twice, the later line overwrites the earlier one. Blank lines are passed
        // over without being counted as skipped.
        if (ParseOldIndexLine(line, info))
            SaveFileInfo(&info);
        else if (!line.trimmed().isEmpty())
            ++FSkippedOldLines;
    }
    if (FSkippedOldLines > 0)
        TLogUtils::Debug(QString(), QStringLiteral("DrawCache.index"),
                         QStringLiteral("skipped %1 lines of the old index").arg(FSkippedOldLines));
}
