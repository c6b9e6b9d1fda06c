// The sample drawing of every entity kind, shared by the document tests and
// the drawing-output tests: one maker per kind, the tables it refers to and
// a layout.
#pragma once

#include "BasicFigures.h"
#include "CADHatch.h"
#include "CADPicture.h"
#include "CADPolyLine.h"
#include "CADLeader.h"
#include "CADSolid.h"
#include "CADTable.h"
#include "ClassManager.h"
#include "Document.h"

#include <QBuffer>
#include <QImage>

#include <functional>
#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace sample {

using TMaker = std::function<TEntity*()>;

// The default style is the one FillSampleDrawing defines, so a text made without a style name
// still finds its entry there. The receiver owns the returned pointer.
inline TText* MakeText(const QString& s, const TVec2& at, const QString& style = QStringLiteral("HZ"))
{
    auto* t = new TText();
    t->SetStartPoint(at);
    t->SetVector(TVec2(1, 0));
    t->SetHeight(300);
    t->SetWidth(250);
    t->SetTextStyleName(style);
    t->SetText(s);
    return t;
}

template <class T>
inline T* MakeChain(const TVec2& o, bool closed)
{
    // T can be any chain type with AddEntity, which lets the polyline kinds and the hatch boundary
    // share one shape. An open chain stops after the arc; a closed one returns to o with two more
    // segments.
    auto* pl = new T();
    pl->AddEntity(new TSegment(o, o + TVec2(1000, 0)));
    // The arc starts at 270 degrees, the point o + (1000, 0) where the segment ends, and sweeps
    // 180 degrees to o + (1000, 1000), where the closing part goes on. Changing the radius or
    // centre would break the chain.
    pl->AddEntity(new TArc(o + TVec2(1000, 500), 500, 270, 180));
    if (closed) {
        pl->AddEntity(new TSegment(o + TVec2(1000, 1000), o + TVec2(0, 1000)));
        pl->AddEntity(new TSegment(o + TVec2(0, 1000), o));
    }
    return pl;
}

// A 2 x 2 pixel PNG as the picture's bytes.
inline TPictureEntity* MakePicture()
{
    auto* p = new TPictureEntity();
    QImage img(2, 2, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QByteArray png;
    // The image is encoded in memory, so the sample needs no file on disk. The bytes are then
    // written into the entity's own stream, since png goes away with this function.
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    p->Data().WriteBuffer(png.constData(), png.size());
    // Must agree with the format given to save above, as the stream holds just the encoded bytes.
    p->SetImgType(TPictureEntity::itPNG);
    p->SetCorners(TVec2(10500, 0), TVec2(11500, 0), TVec2(11500, 1000), TVec2(10500, 1000));
    return p;
}

// Fills the polygon it is given and returns it, so derived kinds such as TInsertPoly and TFill can
// use the same outline. The return type is the base class, and a caller that needs the derived one
// has to cast back.
inline TPoly* MakeTriangle(TPoly* p, const TVec2& o)
{
    p->Add(o, o + TVec2(800, 0), 0, false);
    p->Add(o + TVec2(800, 0), o + TVec2(400, 600), 0, false);
    p->Add(o + TVec2(400, 600), o, 0, false);
    return p;
}

// One maker per entity kind; a new kind joins the sample with one line here.
inline const std::map<QString, TMaker>& Makers()
{
    // Built on the first call and shared afterwards. The key must equal the ClassName of the
    // entity's class, because FillSampleDrawing looks makers up by that name. The map holds
    // functions and not entities, so each call gives a new object that the caller owns.
    static const std::map<QString, TMaker> makers = {
        {QStringLiteral("TSegment"), [] { return new TSegment(TVec2(0, 0), TVec2(6000, 0)); }},
        {QStringLiteral("TCircle"), [] { return new TCircle(TVec2(1000, 2000), 600); }},
        {QStringLiteral("TArc"), [] { return new TArc(TVec2(3000, 2000), 800, 0, 180); }},
        {QStringLiteral("TPointFigure"), [] { return new TPointFigure(TVec2(5000, 3000)); }},
        {QStringLiteral("TPoly"), [] { return MakeTriangle(new TPoly(), TVec2(4500, 500)); }},
        {QStringLiteral("TInsertPoly"),
         [] {
             // The cast is valid because the object passed in was created as a TInsertPoly one
             // call earlier.
             auto* p = static_cast<TInsertPoly*>(MakeTriangle(new TInsertPoly(), TVec2(200, 3500)));
             p->SetInsertPoint(TVec2(600, 3700));
             return p;
         }},
        {QStringLiteral("TRect"),
         [] {
             auto* r = new TRect();
             r->FormRect(TVec2(0, 4500), TVec2(2000, 5500), 0);
             return r;
         }},
        {QStringLiteral("TText"), [] { return MakeText(QStringLiteral("一层平面图"), TVec2(2500, 4600)); }},
        {QStringLiteral("TMText"),
         [] {
             auto* m = new TMText();
             m->SetText(QStringLiteral("说明:\r\n墙厚200"));  // the XML form keeps line breaks as CR LF
             m->SetTextHeight(250);
             m->SetWidth(3000);
             m->SetTextStyleName(QStringLiteral("HZ"));
             m->SetInsertPoint(TVec2(6500, 5500));
             m->SetLocation(TVec2(6500, 5500));
             return m;
         }},
        {QStringLiteral("TAttributeDefinition"),
         [] {
             auto* a = new TAttributeDefinition();
             a->SetStartPoint(TVec2(6500, 4000));
             a->SetVector(TVec2(1, 0));
             a->SetText(QStringLiteral("编号"));
             a->SetTag(QStringLiteral("NO"));
             a->SetPrompt(QStringLiteral("输入编号"));
             return a;
         }},
        {QStringLiteral("TAttributeReference"),
         [] {
             auto* a = new TAttributeReference();
             a->SetStartPoint(TVec2(6500, 3500));
             a->SetVector(TVec2(1, 0));
             a->SetText(QStringLiteral("M1"));
             a->SetTag(QStringLiteral("NO"));
             return a;
         }},
        {QStringLiteral("TBlock"),
         [] {
             auto* b = new TBlock();
             b->SetName(QStringLiteral("局部"));
             b->AddEntity(new TSegment(TVec2(7000, 0), TVec2(8000, 1000)));
             return b;
         }},
        {QStringLiteral("TBlockReference"),
         [] {
             auto* r = new TBlockReference();
             // The name refers to the block that FillSampleDrawing adds. The reference carries its
             // own entities in drawing coordinates: the block's text at (100, 100) plus the
             // position (7500, 2000) gives (7600, 2100). Move the position and the entities
             // together.
             r->SetName(QStringLiteral("门"));
             r->SetPosition(TVec2(7500, 2000));
             r->AddEntity(new TArc(TVec2(7500, 2000), 900, 0, 90));
             r->AddEntity(MakeText(QStringLiteral("M1"), TVec2(7600, 2100)));
             return r;
         }},
        {QStringLiteral("TSolid"),
         [] {
             auto* s = new TSolid();
             // The count is set first, and the indices below run from 0 to 3.
             s->SetNumOfPoint(4);
             s->SetPoint(0, TVec2(8500, 0));
             s->SetPoint(1, TVec2(9000, 0));
             s->SetPoint(2, TVec2(9000, 500));
             s->SetPoint(3, TVec2(8500, 500));
             return s;
         }},
        {QStringLiteral("TLeader"),
         [] {
             auto* l = new TLeader();
             l->SetNumVertex(3);
             l->SetVertex(0, TVec2(8500, 1500));
             l->SetVertex(1, TVec2(9000, 2000));
             l->SetVertex(2, TVec2(9500, 2000));
             l->SetAnnotationString(QStringLiteral("详见大样"));
             l->SetHasArrowHead(true);
             return l;
         }},
        {QStringLiteral("TDimension"),
         [] {
             auto* d = new TDimension();
             // The text is given as a string, not measured; it matches the dimension line from X 0
             // to 6000.
             d->SetDimText(QStringLiteral("6000"));
             d->SetTextPosition(TVec2(3000, -400));
             d->AddEntity(new TSegment(TVec2(0, -300), TVec2(6000, -300)));
             return d;
         }},
        {QStringLiteral("TTable"),
         [] {
             auto* t = new TTable();
             // These fields are plain values that nothing here derives from the entities. They
             // agree with the two lines: 10500 - 8500 = 2000 wide and 5000 - 4500 = 500 high.
             t->NumColumns = 2;
             t->NumRows = 1;
             t->Width = 2000;
             t->Height = 500;
             t->AddEntity(new TSegment(TVec2(8500, 4500), TVec2(10500, 4500)));
             t->AddEntity(new TSegment(TVec2(8500, 5000), TVec2(10500, 5000)));
             return t;
         }},
        {QStringLiteral("TEntityCollection"),
         [] {
             auto* c = new TEntityCollection();
             c->AddEntity(new TCircle(TVec2(9500, 3000), 200));
             return c;
         }},
        {QStringLiteral("TPolyLine"), [] { return MakeChain<TPolyLine>(TVec2(2000, 500), false); }},
        {QStringLiteral("TCADPolyLine"), [] { return MakeChain<TCADPolyLine>(TVec2(2000, 2500), false); }},
        {QStringLiteral("TPolyHatch"),
         [] {
             auto* h = new TPolyHatch();
             // The boundary is made closed, since a hatch needs an outline that encloses an area.
             h->AddEntity(MakeChain<TPolyLine>(TVec2(10500, 2000), true));
             return h;
         }},
        {QStringLiteral("TFill"), [] { return MakeTriangle(new TFill(), TVec2(10500, 5500)); }},
        {QStringLiteral("TPictureEntity"), [] { return MakePicture(); }},
        {QStringLiteral("TDynEntity"),
         [] {
             auto* d = new TDynEntity();
             // The inner segment is a local that ends with this function, so nothing may count on
             // its address after the maker has returned.
             TSegment s(TVec2(0, 6000), TVec2(6000, 6000));
             d->SetInnerEntity(&s);
             return d;
         }},
    };
    return makers;
}

// Every entity kind the libraries register.
inline std::vector<const TClassInfo*> AllKinds()
{
    // Starts from a copy of the figure list and appends the two CAD lists. A class added to one of
    // them makes FillSampleDrawing fail until Makers has an entry of the same name.
    std::vector<const TClassInfo*> kinds = FigureClasses();
    for (const TClassInfo* c : CADEntityClasses())
        kinds.push_back(c);
    for (const TClassInfo* c : CADFigureClasses())
        kinds.push_back(c);
    // These two are appended by hand, apart from the three lists above.
    kinds.push_back(TEntityCollection::StaticClass());
    kinds.push_back(TDynEntity::StaticClass());
    return kinds;
}

// The classes a drawing of every kind needs by name.
inline void RegisterSampleClasses()
{
    // Call this before a drawing is read back by class name; filling a drawing does not do it.
    RegisterFigureClasses();
    ClassManager().RegisterClass(TEntityCollection::StaticClass());
    ClassManager().RegisterClass(TDynEntity::StaticClass());
    ClassManager().RegisterClass(TViewPort::StaticClass());
    // the start-up leaves the imported chain out of the by-name registry;
    // the XML form of a drawing holding one needs it
    ClassManager().RegisterClass(TCADPolyLine::StaticClass());
}

// Fills doc with one entity of every kind on the layer "墙" (red, dashed).
inline void FillSampleDrawing(TDocument& doc)
{
    // Layer, line type, text style and block come first, and the entities below refer to them by
    // name. A renamed table entry must be renamed in the makers too.
    doc.SetFileName(QStringLiteral("样例.dwg"));
    doc.SetFileVersion(QStringLiteral("AC1021"));
    TLayer* wall = doc.Layers().AddLayer(QStringLiteral("墙"));
    wall->Color = TByteColor(255, 0, 0, 255);
    wall->LinetypeObjectName = QStringLiteral("DASH");
    auto* lt = new TLineType();
    lt->Name = QStringLiteral("DASH");
    // The count has to match the number of lengths. A positive length is drawn and a negative one
    // is a gap, so the pattern repeats every 750 units, eight times along the 6000 segment.
    lt->NumDashes = 2;
    lt->Dashes = {500, -250};
    doc.AddLineType(lt);
    auto* hz = new TTextStyle();
    hz->Name = QStringLiteral("HZ");
    hz->FontFile = QStringLiteral("txt");
    hz->BigFontFile = QStringLiteral("hztxt");
    hz->Width = 0.8;
    doc.AddTextStyle(hz);
    auto* door = new TBlock();
    door->SetName(QStringLiteral("门"));
    door->SetOrigin(TVec2(0, 0));
    door->AddEntity(new TArc(TVec2(0, 0), 900, 0, 90));
    door->AddEntity(MakeText(QStringLiteral("M1"), TVec2(100, 100)));
    doc.AddBlock(door);

    for (const TClassInfo* kind : AllKinds()) {
        auto it = Makers().find(kind->ClassName);
        // A failed ASSERT leaves this function but not the calling test, which then goes on with a
        // drawing that has no layout. A test that depends on the rest should check for a fatal
        // failure after the call.
        ASSERT_NE(it, Makers().end()) << "no sample of " << kind->ClassName.toStdString();
        TEntity* e = it->second();
        e->SetLayerName(QStringLiteral("墙"));
        // The class name serves as the handle. It is unique as long as AllKinds lists no class
        // twice, and it tells which maker an entity came from.
        e->SetHandle(kind->ClassName);
        ASSERT_NE(doc.AddEntity(e), nullptr) << kind->ClassName.toStdString();
    }
    doc.DefaultView() = {0, 0, 12000, 8000};

    auto* layout = static_cast<TLayout*>(doc.Layouts().AddNew());
    layout->SetLaoutName(QStringLiteral("布局1"));
    layout->SetOrderTab(1);
    layout->Block()->SetName(QStringLiteral("*Paper_Space"));
    auto* vp = static_cast<TViewPort*>(layout->ViewPorts()->AddNew());
    vp->SetWidth(420);
    vp->SetHeight(297);
    // Half of 420 by 297, which puts the lower left corner of the viewport at the origin of the
    // sheet.
    vp->SetCenter(TVec3(210, 148.5, 0));
    vp->SetViewCenter(TVec2(5000, 3000));
    // 8000 drawing units on a height of 297 make about 26.9 units per sheet unit. Around the
    // centre (5000, 3000) the viewport spans Y -1000 to 7000 and X about -657 to 10657, so the
    // picture at the right edge is partly cut off.
    vp->SetViewHeight(8000);
    // Just a name: this function adds no layer called so.
    vp->SetFrozenLayers(QStringLiteral("标注"));
    // Goes into the layout's own entities, so it is not among those added to the document in the
    // loop above.
    layout->Entities()->AddEntity(MakeText(QStringLiteral("图框"), TVec2(10, 10)));
}

} // namespace sample
