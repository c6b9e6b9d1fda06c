/*
 * Builds sample model files from random elements and describes such files as lines of text.
 * Writing goes floor by floor and kind by kind: an element is put into its model and tallied in a
 * quantity list, then the models, the axis grid and, if asked for, the list go as separate entries
 * into one ZIP file. One random generator, seeded from the options, runs through the whole
 * writing, so an added or removed draw shifts the elements after it. Reading opens the model and
 * grid entries, counts what they hold and leaves the quantity list alone.
 */
#include "ModelSample.h"

#include "AixeEntity.h"
#include "AzEntity.h"
#include "CADText.h"
#include "CirclePoint.h"
#include "Model3D.h"
#include "Segment.h"
#include "StorageDef.h"
#include "XMLUtils.h"
#include "ZipStorage.h"

#include <QHash>
#include <QMap>

#include <memory>
#include <random>

namespace {

// The position is the kind number: elementOf switches on the same 0 to 4, and WriteSampleModel
// loops over them, so a new or moved entry needs both changed with it.
const char16_t* const kKinds[5] = {u"TSpkSystem", u"TWaterModel", u"TFgPipesModel", u"TQjPipesModel", u"THydrantModel"};

// The model's quantity list as the producer takes it off: one item per name,
// size and unit, summed over the elements, in the order first met.
class TQuantities {
public:
    void Add(const QString& name, const QString& size, const QString& unit, double amount)
    {
        // The zero characters keep the parts apart: without them "ab" with "c" and "a" with "bc"
        // would give one key and be summed together.
        const QString key = name + QChar(0) + size + QChar(0) + unit;
        auto it = FIndex.constFind(key);
        if (it == FIndex.constEnd()) {
            // The index is taken before the item is appended, so it is the position the new item
            // gets. Positions are kept, not pointers, since the vector may move its items when it
            // grows.
            it = FIndex.insert(key, static_cast<int>(FItems.size()));
            FItems.push_back({name, size, unit, 0.0, true});
        }
        Item& item = FItems[static_cast<size_t>(*it)];
        item.Amount += amount;
        // The unit is part of the key, so the calls that reach one item agree here: metres clear
        // the flag, other units leave it set.
        item.Counted = item.Counted && unit != QStringLiteral("m");
    }
    void Count(const QString& name, const QString& size, const QString& unit) { Add(name, size, unit, 1); }
    void Length(const QString& name, const QString& size, double mm) { Add(name, size, QStringLiteral("m"), mm / 1000.0); }

    // UTF-8 with a byte-order mark: a data-packet list of "TJsxmRec" records,
    // each with its "CalcXm" item.
    QByteArray Xml() const
    {
        // IDs run from 1 in the order of FItems, so MaxID, the number of items, is also the last
        // ID. An empty list gives MaxID 0 and an FDataList without records.
        TXMLDocument doc = CreateXMLDocument();
        TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("QzDataPacket")));
        WriteXMLInteger(root, QStringLiteral("MaxID"), static_cast<int32_t>(FItems.size()));
        TXMLNode list = AddXMLChild(root, QStringLiteral("FDataList"));
        int32_t id = 0;
        for (const Item& item : FItems) {
            TXMLNode rec = AddXMLChild(list, QStringLiteral("TJsxmRec"));
            WriteXMLInteger(rec, QStringLiteral("ID"), ++id);
            TXMLNode xm = AddXMLChild(rec, QStringLiteral("CalcXm"));
            WriteXMLAttr(xm, QStringLiteral("Xmmc"), item.Name);
            WriteXMLAttr(xm, QStringLiteral("Gg"), item.Size);
            // Counted items are written as whole numbers, lengths with two decimals: 12 pieces
            // give "12", while 2500 mm, held as 2.5, give "2.50".
            WriteXMLAttr(xm, QStringLiteral("Val1"),
                         item.Counted ? QString::number(qRound64(item.Amount)) : QString::number(item.Amount, 'f', 2));
            WriteXMLAttr(xm, QStringLiteral("dw"), item.Unit);
        }
        SetXMLDeclaration(doc, QStringLiteral("UTF-8"));
        return QByteArray("\xEF\xBB\xBF") + doc.XML().toUtf8();
    }

private:
    struct Item {
        QString Name, Size, Unit;
        double Amount;
        bool Counted;
    };
    // Items are appended and not removed, which keeps the positions stored in FIndex valid.
    std::vector<Item> FItems;
    QHash<QString, int> FIndex;
};

// One element of the kind's i-th place on a floor at elevation z, taken into the quantities.
TModelElement* elementOf(int kind, int i, double x, double y, double z, std::mt19937& rnd, TQuantities& q)
{
    // The length is drawn before the kind is known, also for elements that have none, so an
    // element takes the same share of the random sequence whatever it turns out to be.
    std::uniform_real_distribution<double> len(1500, 4000);
    const double l = len(rnd);
    TModelElement* e = nullptr;
    switch (kind) {
    case 0: {
        // The place number cycles through four elements: with 40 places there are 10 each of
        // pipes, sprinklers, double sprinklers and fittings.
        switch (i % 4) {
        case 0: {
            auto* p = new TElmPipe(x, y, x + l, y);
            p->SetElmSize(QStringLiteral("100"));
            // Pipe ends are given as absolute heights, floor elevation included: on a floor at
            // 3600 the pipe lies at 6400.
            p->SetStartHi(z + 2800);
            p->SetEndHi(z + 2800);
            e = p;
            q.Length(QStringLiteral("镀锌钢管"), QStringLiteral("DN100"), l);
            break;
        }
        case 1:
            e = new TElmSprinkler(x, y);
            q.Count(QStringLiteral("自喷喷头"), QStringLiteral("DN15(1/2\")"), QStringLiteral("个"));
            break;
        case 2:
        {
            auto* s = new TElmSXSprinkler();
            s->SetPosition(TVec2(x, y));
            e = s;
            q.Count(QStringLiteral("上下喷头"), QStringLiteral("DN15(1/2\")"), QStringLiteral("套"));
        }
            break;
        default:
            e = new TElmAcc(x, y);
            q.Count(QStringLiteral("管件"), QStringLiteral("DN100"), QStringLiteral("个"));
        }
        break;
    }
    case 1: {
        // A cycle of three: 40 places give 14 of the first element and 13 of each of the other
        // two.
        if (i % 3 == 0) {
            e = new TElmVertPipe(x, y);
            q.Count(QStringLiteral("给水立管"), QStringLiteral("DN80"), QStringLiteral("根"));
        } else if (i % 3 == 1) {
            e = new TElmAutoVertPipe(x, y);
            q.Count(QStringLiteral("排水立管"), QStringLiteral("DN100"), QStringLiteral("根"));
        } else {
            auto* p = new TElmPipe(x, y, x, y + l);
            p->SetElmSize(QStringLiteral("80"));
            p->SetStartHi(z + 2600);
            p->SetEndHi(z + 2600);
            e = p;
            q.Length(QStringLiteral("给水管"), QStringLiteral("DN80"), l);
        }
        break;
    }
    case 2:
        if (i % 3 == 0) {
            e = new TElmFg(x, y, x + l, y, 400);
            q.Length(QStringLiteral("矩形风管"), QStringLiteral("400*320, δ=0.75"), l);
        } else if (i % 3 == 1) {
            e = new TElmFgFt(x, y);
            q.Count(QStringLiteral("风口"), QStringLiteral("400*400"), QStringLiteral("个"));
        } else {
            e = new TElmVertFg(x, y, false);
            q.Count(QStringLiteral("竖向风管"), QStringLiteral("400*320, δ=0.75"), QStringLiteral("根"));
        }
        break;
    case 3:
        if (i % 2 == 0) {
            e = new TElmBridge(x, y, x, y + l, 300);
            q.Length(QStringLiteral("电缆桥架"), QStringLiteral("300*100"), l);
        } else {
            e = new TElmVertBridge(x, y, true);
            q.Count(QStringLiteral("竖向桥架"), QStringLiteral("300*100"), QStringLiteral("根"));
        }
        break;
    // Kind 4, and any number beyond it, lands here, so e is set on every path before it is used
    // below.
    default:
        if (i % 2 == 0) {
            e = new TElmIndicator(x, y);
            q.Count(QStringLiteral("水流指示器"), QStringLiteral("DN100"), QStringLiteral("个"));
        } else {
            e = new TElmDevice(x, y);
            q.Count(QStringLiteral("消火栓箱"), QStringLiteral("SG24A65"), QStringLiteral("套"));
        }
    }
    // Set once here for whatever the switch made. Elements created outside this function need
    // their own SetBaseZ, as the extra sprinklers and fittings do.
    e->SetBaseZ(z);
    return e;
}

// Adds one axis to the grid: a line from a to b with a labelled circle at the a end.
void addAxis(TAixeEntitys& g, const QString& name, const TVec2& a, const TVec2& b)
{
    // The unit vector from a to b. The two points must differ, or the length divided by is zero.
    const TVec2 d = (b - a) * (1.0 / (b - a).Length());
    // The centre lies one radius behind a, so the circle just touches the start of the line. For a
    // line from (0, -1000) to (0, 25000) the centre is (0, -1500) and the circle ends at y =
    // -1000.
    TCircle c(a - d * 500, 500);
    TText t;
    t.SetText(name);
    t.SetHeight(500);
    // Shifted from the circle's centre by half the text height downwards and a fixed 180 to the
    // left, which suits a label of one character. In the example above the text starts at (-180,
    // -1750).
    t.SetStartPoint(a - d * 500 - TVec2(180, 250));
    TSegment l(a, b);
    std::unique_ptr<TAixeRec> rec(TAixeRec::CreateAixeEntity(&c, &t, &l, nullptr));
    g.Add(rec.release());
}

}  // namespace

void WriteSampleModel(const QString& path, const TSampleModelOptions& opts)
{
    std::mt19937 rnd(opts.Seed);
    // The same extent as MaxRange below and as the crossings of the first axis system. It bounds
    // the insertion points: a pipe or duct may reach up to 4000 further.
    std::uniform_real_distribution<double> px(0, 36000), py(0, 24000);
    TModel3DTable table(nullptr);
    TQuantities quantities;
    int floorNo = 0;
    for (const QString& floor : opts.Floors) {
        // The elevation follows the position in the list, not the floor's name: the default floors
        // "-1", "1" and "2" lie at 0, 3600 and 7200.
        const double z = floorNo * 3600.0;
        for (int k = 0; k < 5; ++k) {
            auto* m = new TModel3D();
            m->FModelId = QStringLiteral("%1-%2").arg(floor).arg(k);
            m->FTitle = QString::fromUtf16(kKinds[k]);
            m->FLb = QString::fromUtf16(kKinds[k]);
            m->FFloor = floor;
            m->FBg = z;
            const int n = opts.PerKind;
            for (int i = 0; i < n; ++i)
                m->FModel->AddEntity(elementOf(k, i, px(rnd), py(rnd), z, rnd, quantities));
            if (k == 0) {
                const int share = static_cast<int>(opts.Floors.size());
                // An equal share for each floor, with the remainder going one by one to the first
                // floors: 10 sprinklers on 3 floors give 4, 3 and 3. The division cannot meet a
                // zero share, since this loop runs only when there is a floor.
                for (int i = 0; i < opts.Sprinklers / share + (floorNo < opts.Sprinklers % share); ++i) {
                    auto* s = new TElmSprinkler(px(rnd), py(rnd));
                    s->SetBaseZ(z);
                    m->FModel->AddEntity(s);
                    quantities.Count(QStringLiteral("自喷喷头"), QStringLiteral("DN15(1/2\")"), QStringLiteral("个"));
                }
                for (int i = 0; i < opts.Fittings / share + (floorNo < opts.Fittings % share); ++i) {
                    auto* a = new TElmAcc(px(rnd), py(rnd));
                    a->SetBaseZ(z);
                    m->FModel->AddEntity(a);
                    quantities.Count(QStringLiteral("管件"), QStringLiteral("DN100"), QStringLiteral("个"));
                }
            }
            table.Models()->Add(m);
        }
        ++floorNo;
    }
    table.MaxRange() = TARect(0, 0, 36000, 24000);
    TAixeEntitys grid;
    if (opts.AxisGrid) {
        // Five columns 9000 apart and, below, four rows 8000 apart, each line reaching 1000 past
        // the outermost axis it crosses.
        for (int i = 0; i < 5; ++i)
            addAxis(grid, QString::number(i + 1), TVec2(i * 9000.0, -1000), TVec2(i * 9000.0, 25000));
        const QString rows[4] = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")};
        for (int i = 0; i < 4; ++i)
            addAxis(grid, rows[i], TVec2(-1000, i * 8000.0), TVec2(37000, i * 8000.0));
        // Columns 6 to 8 stand at x = 100000 to 118000, and rows E and F start at x = 99000, which
        // leaves 62000 between them and the end of the first system's rows at 37000.
        if (opts.AxisSystems > 1) {
            for (int i = 0; i < 3; ++i)
                addAxis(grid, QString::number(i + 6), TVec2(100000 + i * 9000.0, -1000), TVec2(100000 + i * 9000.0, 17000));
            for (int i = 0; i < 2; ++i)
                addAxis(grid, QString(QChar(u'E' + i)), TVec2(99000, i * 8000.0), TVec2(119000, i * 8000.0));
        }
    }
    TZipFile zip;
    zip.Open(path, stgModeCreate);
    {
        // The block ends the entry's stream before the next one is created and before Commit.
        std::unique_ptr<TStream> s = zip.CreateStream(QStringLiteral("BIM_Share_AZ"));
        table.SaveToStream(*s);
    }
    {
        // Written even when the grid has no axes, because DescribeModelFile opens this entry
        // without asking whether it is there.
        std::unique_ptr<TStream> s = zip.CreateStream(QStringLiteral("BIM_Share_MainAixe"));
        grid.SaveToStream(*s);
    }
    if (opts.QuantityList) {
        const QByteArray xml = quantities.Xml();
        std::unique_ptr<TStream> s = zip.CreateStream(QStringLiteral("BIM_Share_VRTMQ"));
        s->WriteBuffer(xml.constData(), xml.size());
    }
    zip.Commit();
    zip.Close();
}

QStringList DescribeModelFile(const QString& path)
{
    TZipFile zip;
    zip.Open(path, stgModeRead);
    TModel3DTable table(nullptr);
    {
        std::unique_ptr<TStream> s = zip.OpenStream(QStringLiteral("BIM_Share_AZ"), stgModeRead);
        table.LoadFromStream(*s);
    }
    TAixeEntitys grid;
    {
        std::unique_ptr<TStream> s = zip.OpenStream(QStringLiteral("BIM_Share_MainAixe"), stgModeRead);
        grid.LoadFromStream(*s);
    }
    QStringList out;
    QMap<QString, int> kinds;
    QStringList floors;
    int total = 0;
    for (int i = 0; i < table.Models()->Count(); ++i) {
        auto* m = table.Models()->ItemAs<TModel3D>(i);
        if (!m)
            continue;
        // Floors are listed in the order first met, so the summary shows the building's order as
        // written, not a sorted one.
        if (!floors.contains(m->FFloor))
            floors << m->FFloor;
        const int n = m->FModel->GetEntityCount();
        total += n;
        for (int j = 0; j < n; ++j)
            ++kinds[m->FModel->GetEntity(j)->ClassName()];
        // The three texts are filled in by one call, so a place marker inside one of them is not
        // replaced by the next.
        out << QStringLiteral("model %1 %2 floor %3: %4 elements").arg(m->FModelId, m->FLb, m->FFloor).arg(n);
    }
    // The totals are known only after the loop, so the summary is put in front afterwards. A file
    // written with the default options gives 15 models, 3 floors (-1, 1, 2), 600 elements and 9
    // axes.
    out.prepend(QStringLiteral("models %1, floors %2 (%3), elements %4, axes %5")
                    .arg(table.Models()->Count())
                    .arg(floors.size())
                    .arg(floors.join(QStringLiteral(", ")))
                    .arg(total)
                    .arg(grid.Count()));
    // A QMap runs in key order, so the kinds come out sorted by class name and two descriptions
    // can be compared line by line.
    for (auto it = kinds.begin(); it != kinds.end(); ++it)
        out << QStringLiteral("kind %1: %2").arg(it.key()).arg(it.value());
    return out;
}
