// Writes the seeds of the record table fuzz target: each reader's kind byte
// followed by a stored table of that kind (records with children, a tree of
// three levels, marks, colours, images and check boxes).
#include "StrTableN.h"
#include "StreamUtils.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <memory>

namespace {

// Builds sample tables and writes each to its own file as a kind byte plus the table's stored
// form. Fill adds seven records through the table's own NewRecord, so one routine serves all three
// table classes. Write then saves the table.
void Fill(TStrTable& t, bool tree)
{
    // Records 0 and 5 are the top level; record 1 at depth 2 is followed by records 2 and 3 at
    // depth 3.
    const int depths[] = {1, 2, 3, 3, 2, 1, 2};
    for (int i = 0; i < 7; ++i) {
        TStrRec* r = t.NewRecord();
        r->deep = tree ? depths[i] : 1;
        r->rtype = i == 5 ? dtSpace : dtData;
        r->SetBackColor(i == 2 ? 0x00FFCC : 0);
        if (auto* a = dynamic_cast<TAdvStrRec*>(r)) {
            a->ImageIndex = i == 1 ? 3 : -1;
            a->CheckBox = i % 2 == 0;
        }
        if (i == 0 && !tree) {
            auto* child = dynamic_cast<TStrRec*>(r->NewChild());
            child->deep = 2;
            r->childs.Add(child);
        }
        t.recs().Add(r);
    }
    t.ResetRowCache();
    t.ReSetLineNum();
}

bool Write(const QString& dir, const char* name, uint8_t kind, TStrTable& t)
{
    TMemoryStream ms;
    t.SaveToStream(ms);
    QFile f(QDir(dir).filePath(QString::fromLatin1(name)));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The fuzz target takes byte 0 modulo 3 as the reader and the rest as the stream.
    f.write(QByteArray(1, char(kind)) + ms.ToBytes());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    TStrTable plain;
    Fill(plain, false);
    TAdvStrtbl tree;
    Fill(tree, true);
    tree.ToggleExpand(tree.GetRecByIndex(1));
    TAdvStrtblN newer;
    // Must come before Fill, which asks the table for new records.
    newer.recs().SetNewRecordClass(TAdvStrRec::StaticClass());
    newer.recs().SetAutoGenID(true);
    Fill(newer, true);
    // The first failed write skips the later ones and makes the exit code 1.
    const bool ok = Write(dir, "plain", 0, plain) && Write(dir, "tree", 1, tree) && Write(dir, "newer", 2, newer) &&
                    Write(dir, "empty-newer", 2, *std::make_unique<TAdvStrtblN>());
    return ok ? 0 : 1;
}
