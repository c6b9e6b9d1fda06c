#include "CADBlock.h"
#include "CADLeader.h"
#include "CADSolid.h"
#include "CADTable.h"
#include "CADText.h"
#include "ClassManager.h"
#include "StreamUtils.h"

const std::vector<const TClassInfo*>& CADEntityClasses()
{
    static const std::vector<const TClassInfo*> classes = {
        TText::StaticClass(),       TMText::StaticClass(), TAttributeDefinition::StaticClass(),
        TAttributeReference::StaticClass(), TBlock::StaticClass(), TBlockReference::StaticClass(), TSolid::StaticClass(), TLeader::StaticClass(),
        TDimension::StaticClass(), TTable::StaticClass(),
    };
    return classes;
}

// Named by the library's link options, so every program linking the library
// keeps this unit and its start-up registration.
extern "C" void korvane_unit_start_CADEntities() {}

namespace {
// XML forms find the kinds by class name from the start.
const bool registeredByName = [] {
    ClassManager().RegisterClasses(CADEntityClasses());
    return true;
}();
}  // namespace

namespace cad {

void WriteCountedPoints(TStream& s, const TPoint2DArray& points)
{
    WriteStreamInteger(s, static_cast<int32_t>(points.size()));
    StreamWritePoints(s, points);
}

void ReadCountedPoints(TStream& s, TPoint2DArray& points)
{
    // The array would be sized to the stored count, but the list that follows
    // sets its length at once: nothing is made for the stored count, which
    // may be anything. The list's own count is checked against the stream.
    points.clear();
    ReadStreamInteger(s);
    StreamReadPoints(s, points);
}

void XMLWriteCountedPoints(TXMLNode node, const QString& CountName, const QString& ListName,
                           const TPoint2DArray& points)
{
    WriteXMLInteger(node, CountName, static_cast<int32_t>(points.size()));
    XMLWritePointsNode(node, ListName, points);
}

void XMLReadCountedPoints(TXMLNode node, const QString& CountName, const QString& ListName, TPoint2DArray& points)
{
    points.clear();
    const int32_t count = ReadXMLInteger(node, CountName);
    const QString list = TakeXMLText(node, ListName);
    if (!list.isEmpty()) {
        StrToPoints(list, points);
        return;
    }
    // No list: the count's points stay at the origin. A count larger than the
    // entity's own text is long was never written with it; it gives none
    // rather than a huge allocation.
    if (count > 0 && count <= node.XML().size())
        points.assign(static_cast<size_t>(count), TVec2());
}

}  // namespace cad
