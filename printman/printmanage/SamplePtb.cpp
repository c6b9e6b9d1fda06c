// The sample grid print table file, kept apart from the grid's headers (the
// print engine declares clashing names).
#include "PGridTable.h"
#include "SampleProject.h"

#include <iterator>

namespace {
QString S(const char* t) { return QString::fromUtf8(t); }
}  // namespace

void WriteSamplePtb(const QString& file)
{
    // The columns it prints and the page type whose print function the
    // sample library holds.
    TP_GridTable p;
    // Its own columns only, none of a new table's.
    p.ClearBT(false);
    p.SetPrintTable(S("清单"));
    p.PageTypeNum = 4;
    p.title = S("材料表");
    p.topb1 = S("工程名称：示例大楼");
    p.topb2 = S("第%页%页");
    p.botb1 = S("编制：张三");
    const struct {
        int Width;
        TFieldAlign Align;
        int Col;
        const char* Title;
    } cols[] = {{12, ftMid, 1, "序号"}, {40, ftLeft, 2, "名称"}, {20, ftLeft, 3, "规格"},
                {12, ftMid, 4, "单位"}, {22, ftRight, 5, "数量"}, {26, ftRight, 6, "金额"}};
    for (size_t i = 0; i < std::size(cols); ++i)
        p.AddNum(cols[i].Width, cols[i].Align, i == 0 ? 1 : i + 1 == std::size(cols) ? 2 : 0, cols[i].Col, S(cols[i].Title));
    if (!p.SaveToAloneFile(file))
        throw Exception(QStringLiteral("cannot write %1").arg(file));
}
