// libFuzzer target over the stored forms of the record tables: the record
// table, the tree table and the newer tree table (its records in a data-packet
// list). The first byte picks the reader, the rest is the stream. A form that
// reads must map rows, renumber and write back a form that reads to the same bytes.
#include "StrTableN.h"
#include "StreamUtils.h"

#include <QApplication>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

std::unique_ptr<TStrTable> MakeTable(uint8_t kind)
{
    switch (kind % 3) {
    case 0: return std::make_unique<TStrTable>();
    case 1: return std::make_unique<TAdvStrtbl>();
    default: {
        auto t = std::make_unique<TAdvStrtblN>();
        t->recs().SetNewRecordClass(TAdvStrRec::StaticClass());
        return t;
    }
    }
}

QByteArray Save(TStrTable& t)
{
    TMemoryStream ms;
    t.SaveToStream(ms);
    return ms.ToBytes();
}

bool Load(TStrTable& t, const QByteArray& bytes)
{
    TBytesReadStream in(bytes);
    try {
        t.LoadFromStream(in);
        return true;
    } catch (const std::exception&) {
        return false;  // a clear error is what bad input should give
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t kind = data[0];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    std::unique_ptr<TStrTable> t = MakeTable(kind);
    if (!Load(*t, bytes))
        return 0;
    // Row lookups over what was read, bounded so huge stored row counts stay cheap.
    const int rows = t->GetRowCount();
    for (int r = 0; r <= rows && r < 2000; ++r)
        if (TStrRec* rec = t->GetRowRec(r))
            (void)t->GetRecRow(rec);
    if (auto* tree = dynamic_cast<TAdvStrtbl*>(t.get())) {
        for (int i = 0; i < tree->RecCount() && i < 200; ++i) {
            int index = -1;
            (void)tree->GetRecImage(tree->GetRecByIndex(i), index);
            (void)tree->IsLastRec(tree->GetRecByIndex(i));
        }
    }
    const QByteArray once = Save(*t);
    std::unique_ptr<TStrTable> back = MakeTable(kind);
    if (!Load(*back, once) || Save(*back) != once)
        std::abort();  // what the table wrote it must read back the same
    t->ReSetLineNum();
    if (auto* tree = dynamic_cast<TAdvStrtbl*>(t.get()); tree && kind % 3 == 1)
        tree->ShowLevel(1);
    (void)t->GetRowCount();
    return 0;
}
