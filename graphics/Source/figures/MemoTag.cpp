/*
 * Implements an annotation note, which is a text block in a box with a leader line to a marked
 * rectangle of the drawing, and the packet that owns a list of such notes. The box is not stored:
 * GetNoteBox derives it from the text's location, its actual size and the note height, and
 * picking, range, distance, grip editing and drawing all go through it. Saving and loading must
 * handle the same fields in the same order, with the record version deciding whether the last two
 * are present.
 */
#include "MemoTag.h"

#include "Segment.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <cmath>
#include <memory>

KV_CLASS_IMPL(TPiZhu, TMText) {}
KV_CLASS_IMPL(TNoteManager, TDataPacket) {}

namespace {

constexpr int32_t kNoteVersion = 1020;
constexpr int kEllipsePoints = 32;
const TByteColor kRed{255, 0, 0, 255};
const TByteColor kLightSkyBlue{0xA6, 0xCA, 0xF0, 255};

// The first crossing of line with the closed chain of pts, trying the edge
// from the last point to the first, then the others in order; the first
// point when none crosses.
TVec2 FirstCrossing(TSegment& line, const TPoint2DArray& pts)
{
    const size_t n = pts.size();
    for (size_t k = 0; k < n; ++k) {
        // With k = 0 the index wraps to the last point, so the closing edge is tried without the
        // caller repeating a point.
        TSegment edge(pts[(k + n - 1) % n], pts[k]);
        TPoint2DArray found;
        if (edge.CrossDot(&line, found, 1.0) > 0 && !found.empty())
            return found.front();
    }
    // Needs a non-empty chain. The fallback is reached, for example, when the leader lies wholly
    // inside the outline.
    return pts.front();
}

}  // namespace

// ---- TPiZhu

TPiZhu::TPiZhu()
{
    // LoadFromStream compares the stored version with this same constant before it reads RefData
    // and Tag, so a new field at the end of the record needs a new version number.
    RaiseVersion(kNoteVersion);
}

void TPiZhu::SetByIndex(int index, bool v)
{
    SetStatusSet(index, v);
    SetChanged(true);
}

void TPiZhu::SetTagArea(const TARect& v)
{
    FTagArea = v;
    SetChanged(true);
}

void TPiZhu::SetNoteHeight(double v)
{
    FNoteHeight = v;
    SetChanged(true);
}

void TPiZhu::SaveToStream(TStream& stream)
{
    TMText::SaveToStream(stream);
    StreamWriteARect(stream, FTagArea);
    WriteStreamDouble(stream, FNoteHeight);
    WriteStreamString(stream, FRefData);
    WriteStreamInteger(stream, FTag);
}

void TPiZhu::LoadFromStream(TStream& stream)
{
    TMText::LoadFromStream(stream);
    StreamReadARect(stream, FTagArea);
    ReadStreamDouble(stream, FNoteHeight);
    // Older records end at the note height; reading further would consume bytes that belong to the
    // next record.
    if (LoadVersion() >= kNoteVersion) {
        ReadStreamString(stream, FRefData);
        ReadStreamInteger(stream, FTag);
    }
    SetChanged(true);
}

void TPiZhu::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TPiZhu*>(sou)) {
        FTagArea = s->FTagArea;
        FNoteHeight = s->FNoteHeight;
        FRefData = s->FRefData;
        FTag = s->FTag;
    }
    // A source of another class skips the note fields above but is still handed to the base class.
    TMText::AssignFrom(sou);
}

void TPiZhu::Clear()
{
    TMText::Clear();
    FTagArea = TARect();
    FNoteHeight = 0;
    FRefData.clear();
    FTag = 0;
}

void TPiZhu::XMLEnCode(TXMLNode XMLNode)
{
    TMText::XMLEnCode(XMLNode);
    XMLWriteARectAttr(XMLNode, QStringLiteral("TagArea"), FTagArea);
    // These three attributes are left out when they hold the value Clear gives them, which keeps
    // plain notes short.
    if (FNoteHeight != 0)
        WriteXMLFloat(XMLNode, QStringLiteral("NoteHeight"), FNoteHeight);
    if (!FRefData.isEmpty())
        WriteXMLText(XMLNode, QStringLiteral("RefData"), FRefData);
    if (FTag != 0)
        WriteXMLInteger(XMLNode, QStringLiteral("Tag"), FTag);
}

void TPiZhu::XMLDecode(TXMLNode XMLNode)
{
    TMText::XMLDecode(XMLNode);
    XMLReadARectAttr(XMLNode, QStringLiteral("TagArea"), FTagArea);
    FNoteHeight = ReadXMLFloat(XMLNode, QStringLiteral("NoteHeight"));
    FRefData = ReadXMLText(XMLNode, QStringLiteral("RefData"));
    FTag = ReadXMLInteger(XMLNode, QStringLiteral("Tag"));
    SetChanged(true);
}

void TPiZhu::GetNoteBox(TVec2& p0, TVec2& p1)
{
    // The corrected height is stored, so asking for the box can change the note. With ActualHeight
    // 10, a height of 0 becomes 50 and a height of 6 becomes 10.
    if (FNoteHeight < 1)
        FNoteHeight = 5 * ActualHeight();
    else if (FNoteHeight < ActualHeight())
        FNoteHeight = ActualHeight();
    // The box hangs down from the top of the text. With Location.Y 100, ActualHeight 10 and a note
    // height of 50 it spans Y from 60 to 110.
    p0 = Location() + TVec2(0, ActualHeight() - FNoteHeight);
    p1 = p0 + TVec2(ActualWidth(), FNoteHeight);
}

void TPiZhu::CheckRange(TARect& r)
{
    TVec2 p0, p1;
    GetNoteBox(p0, p1);
    r = TARect(p0.X, p0.Y, p1.X, p1.Y);
}

void TPiZhu::DoMove(const TVec2& v)
{
    TMText::DoMove(v);
    FTagArea.BottomLeft = FTagArea.BottomLeft + v;
    FTagArea.TopRight = FTagArea.TopRight + v;
}

void TPiZhu::MoveNote(const TVec2& v)
{
    TMText::DoMove(v);
    SetChanged(true);
}

bool TPiZhu::InDot(const TVec2& v, double eps)
{
    TVec2 p0, p1;
    GetNoteBox(p0, p1);
    return v.X >= p0.X - eps && v.X <= p1.X + eps && v.Y >= p0.Y - eps && v.Y <= p1.Y + eps;
}

double TPiZhu::DistenTo(const TVec2& v)
{
    // A point in the box is at distance 0; otherwise the nearest of the four borders counts, the
    // modulo below closing the outline.
    if (InDot(v, 0))
        return 0;
    TPoint2DArray c;
    GetVertex(c);
    double best = 1e100;
    for (size_t k = 0; k < c.size(); ++k)
        best = std::min(best, DistToASegment(v, MakeASegment(c[k], c[(k + 1) % c.size()])));
    return best;
}

void TPiZhu::GetVertex(TPoint2DArray& points)
{
    TVec2 p0, p1;
    GetNoteBox(p0, p1);
    points.push_back(p0);
    points.push_back(TVec2(p1.X, p0.Y));
    points.push_back(p1);
    points.push_back(TVec2(p0.X, p1.Y));
}

void TPiZhu::ExtendVertexTo(const TVec2& startPoint, const TVec2& ToPoint)
{
    TPoint2DArray c;
    GetVertex(c);
    int fixed = -1;
    for (int k = 0; k < 4 && fixed < 0; ++k)
        if (c[k].Equal(startPoint, 10.0))
            fixed = (k + 2) % 4;
    if (fixed < 0)
        return;
    const TARect r = ARectOfPoints(ToPoint, c[fixed]);
    // Inverts GetNoteBox. For a rectangle from (0,0) to (50,80) and ActualHeight 10, Location
    // becomes (0,70) and the height 80, which puts the bottom back at 70 + 10 - 80 = 0.
    SetLocation(TVec2(r.X1(), r.Y2() - ActualHeight()));
    SetInsertPoint(Location());
    FNoteHeight = std::abs(r.Y2() - r.Y1());
    SetActualWidth(std::abs(r.X2() - r.X1()));
    SetChanged(true);
}

void TPiZhu::DoDraw(ILogicalCanvas& canvas)
{
    const int32_t d = canvas.GetLayerID();
    // The layer depth is changed twice below, so d is put back on the normal path and also when
    // drawing throws.
    canvas.SetLayerDeep(-999);
    try {
        SetColor(kRed);
        TMText::DoDraw(canvas);
        TPoint2DArray box;
        GetVertex(box);
        canvas.SetLayerDeep(d - 5);
        canvas.DrawWPolygon(DrawID(), box, kLightSkyBlue, 15, true);

        const TVec2 tagCentre = (FTagArea.BottomLeft + FTagArea.TopRight) / 2;
        // Runs from centre to centre; its crossings with the two outlines then become the ends of
        // the visible line.
        TSegment leader((box[0] + box[2]) / 2, tagCentre);
        const TVec2 a = FirstCrossing(leader, box);
        TByteColor frameColor = kRed;
        // Without DrawFrame the area is a faint filled patch (alpha 60); with it, a stronger
        // outline (alpha 150) that is not filled.
        frameColor.A = DrawFrame() ? 150 : 60;
        TPoint2DArray frame;
        if (CircleFrame()) {
            const double rx = std::abs(FTagArea.X2() - FTagArea.X1()) / 2;
            const double ry = std::abs(FTagArea.Y2() - FTagArea.Y1()) / 2;
            // Steps of 11.25 degrees. The first point is not repeated, since FirstCrossing closes
            // the chain itself.
            for (int i = 0; i < kEllipsePoints; ++i) {
                const double t = i * 2 * M_PI / kEllipsePoints;
                frame.push_back(tagCentre + TVec2(rx * std::cos(t), ry * std::sin(t)));
            }
        } else {
            frame = {FTagArea.BottomLeft, TVec2(FTagArea.X2(), FTagArea.Y1()), FTagArea.TopRight,
                     TVec2(FTagArea.X1(), FTagArea.Y2())};
        }
        canvas.DrawWPolygon(DrawID(), frame, frameColor, 15, !DrawFrame());
        const TVec2 b = FirstCrossing(leader, frame);
        canvas.DrawLine(DrawID(), a, b, kRed, false);
    } catch (...) {
        canvas.SetLayerDeep(d);
        throw;
    }
    canvas.SetLayerDeep(d);
}

// ---- TNoteManager

TNoteManager::TNoteManager() : FNotes(std::make_unique<TNorDataList>())
{
    // The stored list has no class tag for its records, so the list must know which class to
    // create before anything is loaded.
    FNotes->SetNewRecordClass(TPiZhu::StaticClass());
}

TNoteManager::~TNoteManager() = default;

void TNoteManager::Clear()
{
    TDataPacket::Clear();
    FNotes->ClearItems();
}

void TNoteManager::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    FNotes->SaveToStream(stream);
}

void TNoteManager::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    FNotes->LoadFromStream(stream);
}

void TNoteManager::AssignFrom(TDataPacket* sou)
{
    // Assigning a manager to itself must not make the list copy from itself.
    if (auto* s = dynamic_cast<TNoteManager*>(sou); s && s != this)
        FNotes->AssignFrom(s->FNotes.get());
    TDataPacket::AssignFrom(sou);
}

void TNoteManager::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLPacket(XMLNode, QStringLiteral("Notes"), FNotes.get());
}

void TNoteManager::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    // Reads into the list already owned here, so a pointer obtained from Notes() still refers to
    // the same list.
    ReadXMLPacket(XMLNode, QStringLiteral("Notes"), FNotes.get());
}
