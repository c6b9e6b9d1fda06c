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

namespace {
// XML forms find the kinds by class name from the start.
const bool registeredByName = [] {
    ClassManager().RegisterClasses(CADEntityClasses());
    return true;
}();
}  // namespace

namespace cad {

namespace {
void checkCount(int32_t count, TPoint2DArray& points)
{
    if (count != static_cast<int32_t>(points.size())) {
        points.clear();
        throw EReadError(QStringLiteral("点数与点表不符"));
    }
}
}  // namespace

void WriteCountedPoints(TStream& s, const TPoint2DArray& points)
{
    WriteStreamInteger(s, static_cast<int32_t>(points.size()));
    StreamWritePoints(s, points);
}

void ReadCountedPoints(TStream& s, TPoint2DArray& points)
{
    points.clear();
    const int32_t count = ReadStreamInteger(s);
    StreamReadPoints(s, points);
    checkCount(count, points);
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
    XMLReadPointsNode(node, ListName, points);
    checkCount(count, points);
}

}  // namespace cad
