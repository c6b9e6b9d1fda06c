/*
 * Ties class names to the numeric ids that drawing items carry in a stream, and hands the matching
 * classes to the object registry. One constant table drives both jobs: the lookup scans it by
 * name, and registration walks it row by row, so the order in which classes are handed in does not
 * matter. Registration checks the whole class list for ids before it touches the registry.
 */
#include "EntityRegistry.h"

#include "CADText.h"
#include "EntityCollection.h"
#include "GeoMath.h"
#include "ObjManager.h"

const std::array<TEntityStreamID, 45> EntityStreamIDs = {{
    {16001, "TSegment"},
    {16002, "TCircle"},
    {16003, "TArc"},
    {16004, "TPoly"},
    {16005, "TInsertPoly"},
    {16006, "TPointFigure"},
    {16007, "TText"},
    {16008, "TMText"},
    {16009, "TAttributeDefinition"},
    {16010, "TAttributeReference"},
    {16011, "TBlock"},
    {16012, "TBlockReference"},
    {16013, "TPolyLine"},
    {16014, "TSolid"},
    {16015, "TLeader"},
    {16016, "TDimension"},
    {16017, "TTable"},
    {16018, "TPolyHatch"},
    {16019, "TRect"},
    {16020, "TEntityCollection"},
    {16021, "TCADPolyLine"},
    {16022, "TDynEntity"},
    {16023, "TPictureEntity"},
    {16024, "TFill"},
    {16501, "TMiddleHatch"},
    {16502, "TMiddlePoly"},
    {16503, "TMiddleFill"},
    {16504, "TMiddleClipList"},
    {16505, "TMiddleClip_Rect"},
    {16506, "TMiddleClip_Poly"},
    {16601, "TElmCountDot"},
    {16602, "TElmPipe"},
    {16603, "TElmVertPipe"},
    {16604, "TElmBridge"},
    {16605, "TElmVertBridge"},
    {16607, "TElmDevice"},
    {16608, "TElmFg"},
    {16609, "TElmArea"},
    {16610, "TElmSprinkler"},
    {16611, "TElmIndicator"},
    {16612, "TElmAcc"},
    {16613, "TElmFgFt"},
    {16614, "TElmVertFg"},
    {16615, "TElmAutoVertPipe"},
    {16616, "TElmSXSprinkler"},
}};

int32_t EntityStreamIDOf(const QString& ClassName)
{
    // Exact, case-sensitive comparison; no row uses id 0, so 0 can stand for not found.
    for (const TEntityStreamID& e : EntityStreamIDs)
        if (ClassName == QLatin1String(e.ClassName))
            return e.StreamID;
    return 0;
}

void RegisterEntityClasses(const std::vector<const TClassInfo*>& Classes)
{
    std::vector<const TClassInfo*> known = {TEntityCollection::StaticClass(), TDynEntity::StaticClass()};
    known.insert(known.end(), CADEntityClasses().begin(), CADEntityClasses().end());
    known.insert(known.end(), Classes.begin(), Classes.end());
    // Runs before the first RegisterObj, so a class without an id stops the call with nothing
    // registered by it.
    for (const TClassInfo* cls : known)
        if (EntityStreamIDOf(cls->ClassName) == 0)
            throw EAssertionFailed(QStringLiteral("未注册 ") + cls->ClassName);
    // A row whose class is not in the list is skipped silently, and the break means a class listed
    // twice is registered once.
    for (const TEntityStreamID& e : EntityStreamIDs)
        for (const TClassInfo* cls : known)
            if (cls->ClassName == QLatin1String(e.ClassName)) {
                ObjManager().RegisterObj(e.StreamID, cls, 0);
                break;
            }
}
