// Annotation notes: TPiZhu, a multi-line text in a note box joined by a
// leader to the marked area of the drawing it is about (the tag area), and
// TNoteManager, the packet that keeps a drawing's notes in their own file
// (the drawing's name with the extension ".note").
#pragma once

#include "CADText.h"
#include "DataList.h"

class TPiZhu : public TMText {
    KV_CLASS(TPiZhu)
public:
    // Status bits of the packet behind the Boolean properties.
    static constexpr int kEnabledEditBit = 8;
    static constexpr int kCircleFrameBit = 9;
    static constexpr int kDrawFrameBit = 10;

    TPiZhu();

    void SaveToStream(TStream& stream) override;
    // RefData and Tag are read only from records of version 1020 or later.
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    // The note box alone (not the tag area nor the leader).
    void CheckRange(TARect& r) override;
    // The text and the tag area.
    void DoMove(const TVec2& v) override;
    void DoDraw(ILogicalCanvas& canvas) override;
    // In the note box grown by eps, borders included.
    bool InDot(const TVec2& v, double eps) override;
    double DistenTo(const TVec2& v) override;
    bool CheckValid() override { return true; }
    // The box corners, counter-clockwise from the lower left.
    void GetVertex(TPoint2DArray& points) override;
    // Grip editing: the box corner within 10 of startPoint goes to ToPoint,
    // the opposite corner stays.
    void ExtendVertexTo(const TVec2& startPoint, const TVec2& ToPoint) override;

    // Only the text part: the box travels, the tag area stays.
    void MoveNote(const TVec2& v);
    // The box from Location, ActualWidth, ActualHeight and NoteHeight: its top
    // at Location.Y + ActualHeight. A NoteHeight below 1 becomes 5 x
    // ActualHeight, one below ActualHeight becomes ActualHeight (kept).
    void GetNoteBox(TVec2& p0, TVec2& p1);

    bool GetByIndex(int index) const { return GetStatusSet(index); }
    void SetByIndex(int index, bool v);

    TARect TagArea() const { return FTagArea; }
    void SetTagArea(const TARect& v);
    double NoteHeight() const { return FNoteHeight; }
    void SetNoteHeight(double v);
    QString RefData() const { return FRefData; }
    void SetRefData(const QString& v) { FRefData = v; }
    int32_t Tag() const { return FTag; }
    void SetTag(int32_t v) { FTag = v; }
    bool IsEnabledEdit() const { return GetByIndex(kEnabledEditBit); }
    void SetIsEnabledEdit(bool v) { SetByIndex(kEnabledEditBit, v); }
    bool CircleFrame() const { return GetByIndex(kCircleFrameBit); }
    void SetCircleFrame(bool v) { SetByIndex(kCircleFrameBit, v); }
    bool DrawFrame() const { return GetByIndex(kDrawFrameBit); }
    void SetDrawFrame(bool v) { SetByIndex(kDrawFrameBit, v); }

private:
    TARect FTagArea;
    double FNoteHeight = 0;
    QString FRefData;
    int32_t FTag = 0;
};

// The notes of one drawing, for storing apart from it.
class TNoteManager : public TDataPacket {
    KV_CLASS(TNoteManager)
public:
    TNoteManager();
    ~TNoteManager() override;

    void Clear() override;
    // The packet record, then the list (packet record, MaxID, count and
    // every note's record without a class tag).
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    TNorDataList* Notes() const { return FNotes.get(); }

private:
    std::unique_ptr<TNorDataList> FNotes;
};
