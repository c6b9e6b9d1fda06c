// The floor 3D view under Xvfb: the sample model shown and turned, the kind
// and floor filters, the floor names, the detail limits, the layer steps,
// the wheel, clicks and closing during a pass, and files that cannot be shown.
#include "AixeEntity.h"
#include "AzEntity.h"
#include "FrmShow3D.h"
#include "Model3D.h"
#include "ModelSample.h"
#include "Prompt.h"
#include "SysIni.h"
#include "SysUtils.h"
#include "TestEnv.h"
#include "UGForm.h"
#include "ZipStorage.h"

#include <QCheckBox>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using TestEnv::SaveScreenshot;

// The form's element hook, kept out of its public interface.
class TShow3DFormTestAccess {
public:
    static std::function<void(TEntity*)>& BeforeDrawElement(TShow3DForm& f) { return f.BeforeDrawElement; }
};

namespace {

// The settings' defaults: no stored kinds.
void resetSettings()
{
    SysIni().WriteInteger(QStringLiteral("Form3D"), QStringLiteral("ChangeLayID"), 2000);
    SysIni().WriteInteger(QStringLiteral("Form3D"), QStringLiteral("DrawFram_Spk"), 5000);
    SysIni().WriteInteger(QStringLiteral("Form3D"), QStringLiteral("Draw_Acc"), 20000);
    SysIni().WriteInteger(QStringLiteral("Form3D"), QStringLiteral("MaxEntryMB"), 1024);
    RegSysIni().WriteInteger(QStringLiteral("Users\\Show3DModel"), QStringLiteral("GoujType"), 0);
}

class FloorView : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterModelElementClasses();
        resetSettings();
    }
    // errors of a pass are shown through the prompt service; here they are recorded
    TScopedPrompt prompts;
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

struct Loaded {
    std::unique_ptr<TModel3DTable> table = std::make_unique<TModel3DTable>(nullptr);
    std::unique_ptr<TAixeEntitys> grid = std::make_unique<TAixeEntitys>();
};

Loaded load(const QString& file)
{
    Loaded l;
    TZipFile z;
    z.Open(file, stgModeRead);
    l.table->LoadFromStream(*z.OpenStream(QStringLiteral("BIM_Share_AZ"), stgModeRead));
    l.grid->LoadFromStream(*z.OpenStream(QStringLiteral("BIM_Share_MainAixe"), stgModeRead));
    return l;
}

// A shown form with its first pass done.
std::unique_ptr<TShow3DForm> shown(Loaded& l)
{
    auto f = std::make_unique<TShow3DForm>();
    f->SetModel(l.table.get(), l.grid.get());
    f->resize(1280, 800);
    f->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(f.get(), 60000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f->FirstDrawDone(); }, 60000));
    return f;
}

int totalElements(TModel3DTable& t, const QString& lb = QString())
{
    int n = 0;
    for (int i = 0; i < t.Models()->Count(); ++i) {
        auto* m = t.Models()->ItemAs<TModel3D>(i);
        if (lb.isEmpty() || m->FLb == lb)
            n += m->FModel->GetEntityCount();
    }
    return n;
}

double inkOf(TUGForm* v)
{
    const QImage img = v->grabFramebuffer();
    const QRgb bg = img.pixel(1, 1);
    int ink = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            ink += img.pixel(x, y) != bg;
    return double(ink) / (img.width() / 2 * (img.height() / 2) + 1);
}

// 6000 sprinklers and nothing else: a pass long enough to pump.
TSampleModelOptions sprinklersOnly(const QStringList& floors)
{
    TSampleModelOptions o;
    o.Floors = floors;
    o.PerKind = 0;
    o.Sprinklers = 6000;
    o.AxisGrid = false;
    return o;
}

// A camera turn runs on the view's timer in steps, and a turn asked for while one
// runs is dropped, so each step waits for the turn and any drawing pass to end
// rather than for a fixed time (a loaded machine runs the steps late).
void settle(TShow3DForm& f, int atLeastMs = 100)
{
    QTest::qWait(atLeastMs);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.UGForm()->Timer()->Enabled() && !f.Drawing(); }, 60000));
    QTest::qWait(50);
}
}  // namespace

TEST_F(FloorView, ShowsTheSampleAndEveryKindCanBeChosen)
{
    TSampleModelOptions o;
    WriteSampleModel(path(QStringLiteral("s.TMDL")), o);
    Loaded l = load(path(QStringLiteral("s.TMDL")));
    auto f = shown(l);
    EXPECT_EQ(f->windowTitle(), QStringLiteral("楼层三维"));
    EXPECT_EQ(f->LastError(), QString());
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(f->KindBox(i)->isEnabled()) << i;
        EXPECT_TRUE(f->KindBox(i)->isChecked()) << i;
    }
    EXPECT_EQ(f->HaveModelTypes(), 31);
    EXPECT_EQ(f->LastDrawnCount(), totalElements(*l.table));
    ASSERT_EQ(f->FloorBox()->count(), 3);
    EXPECT_EQ(f->FloorBox()->item(0)->text(), QStringLiteral("地下1层"));
    settle(*f);  // the camera turn to the south-east
    const double ink = inkOf(f->UGForm());
    EXPECT_GT(ink, 0.01);
    SaveScreenshot(f.get(), QStringLiteral("floorview_sample"));

    // each preset turn, then the whole model
    const char* names[9] = {"above", "northwest", "north", "northeast", "west", "east", "southwest", "south", "southeast"};
    for (int i = 0; i < 9; ++i) {
        QTest::mouseClick(f->CameraButton(i), Qt::LeftButton);
        settle(*f);
        EXPECT_GT(inkOf(f->UGForm()), 0.005) << names[i];
        if (i == 0 || i == 2 || i == 7)
            SaveScreenshot(f.get(), QStringLiteral("floorview_turn_%1").arg(QString::fromLatin1(names[i])));
    }
    QAction* all = f->PopupMenu()->actions().last();
    EXPECT_EQ(all->text(), QStringLiteral("显示全图"));
    all->trigger();
    settle(*f);
    SaveScreenshot(f.get(), QStringLiteral("floorview_all"));
    // the menu's front and back name the same turns as the buttons
    QStringList menu;
    for (QAction* a : f->PopupMenu()->actions())
        menu << a->text();
    EXPECT_EQ(menu.mid(0, 6).join(QLatin1Char(' ')), QStringLiteral("俯视 仰视 左视 右视 前视 后视"));
    // and turn the camera the same way as those buttons
    for (const auto& [button, item] : {std::pair{7, 4}, std::pair{2, 5}}) {
        QTest::mouseClick(f->CameraButton(button), Qt::LeftButton);
        settle(*f);
        const QImage byButton = f->UGForm()->grabFramebuffer();
        QTest::mouseClick(f->CameraButton(0), Qt::LeftButton);
        settle(*f);
        f->PopupMenu()->actions()[item]->trigger();
        settle(*f);
        EXPECT_TRUE(f->UGForm()->grabFramebuffer() == byButton) << menu[item].toStdString();
    }

    // a cleared kind box takes only its elements away; checking it again brings them back
    QTest::mouseClick(f->CameraButton(8), Qt::LeftButton);
    settle(*f);
    const double before = inkOf(f->UGForm());
    QTest::mouseClick(f->KindBox(2), Qt::LeftButton);
    settle(*f, 300);
    EXPECT_FALSE(f->KindBox(2)->isChecked());
    const double without = inkOf(f->UGForm());
    EXPECT_LT(without, before);
    EXPECT_GT(without, 0.005);
    SaveScreenshot(f.get(), QStringLiteral("floorview_no_ducts"));
    QTest::mouseClick(f->KindBox(2), Qt::LeftButton);
    settle(*f, 300);
    EXPECT_EQ(f->LastDrawnCount(), totalElements(*l.table, QStringLiteral("TFgPipesModel")));

    // an unchecked floor
    f->FloorBox()->item(2)->setCheckState(Qt::Unchecked);
    settle(*f, 300);
    EXPECT_LT(inkOf(f->UGForm()), before);
    SaveScreenshot(f.get(), QStringLiteral("floorview_floor_off"));

    // the chosen kinds are kept on close and read back
    QTest::mouseClick(f->KindBox(4), Qt::LeftButton);
    f.reset();
    EXPECT_EQ(RegSysIni().ReadInteger(QStringLiteral("Users\\Show3DModel"), QStringLiteral("GoujType"), 0), 15);
    auto g = shown(l);
    EXPECT_FALSE(g->KindBox(4)->isChecked());
    EXPECT_TRUE(g->KindBox(4)->isEnabled());
    EXPECT_EQ(g->LastDrawnCount(), totalElements(*l.table) - totalElements(*l.table, QStringLiteral("THydrantModel")));
}

TEST_F(FloorView, FloorNamesAndFloorsThatShareAName)
{
    struct Case {
        QString text;
        int number;
        QString name;
    };
    const Case cases[] = {
        {QStringLiteral("-2"), -2, QStringLiteral("地下2层")}, {QStringLiteral("0"), 0, QStringLiteral("首层")},
        {QStringLiteral("1"), 1, QStringLiteral("首层")},      {QStringLiteral("3"), 3, QStringLiteral("第3层")},
        {QStringLiteral("12"), 12, QStringLiteral("第12层")},  {QStringLiteral("abc"), 0, QStringLiteral("首层")},
        {QStringLiteral("2.5"), 2, QStringLiteral("第2层")},   {QStringLiteral("3.5"), 4, QStringLiteral("第4层")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TShow3DForm::FloorNumber(c.text), c.number) << c.text.toStdString();
        EXPECT_EQ(TShow3DForm::FloorName(c.number), c.name) << c.text.toStdString();
    }
    TSampleModelOptions o;
    o.Floors = QStringList{QStringLiteral("-2"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("3"),
                           QStringLiteral("abc")};
    o.PerKind = 6;
    WriteSampleModel(path(QStringLiteral("f.TMDL")), o);
    Loaded l = load(path(QStringLiteral("f.TMDL")));
    auto f = shown(l);
    QStringList items;
    for (int i = 0; i < f->FloorBox()->count(); ++i)
        items << f->FloorBox()->item(i)->text();
    EXPECT_EQ(items.join(QLatin1Char(' ')), QStringLiteral("地下2层 首层 第3层"));
    // the models of "1" and "abc" draw beside those of "0"
    EXPECT_EQ(f->LastDrawnCount(), totalElements(*l.table));
    // unchecking 首层 takes all three of its floor texts away
    f->FloorBox()->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(f->LastDrawnCount(), 0);
    f->FloorBox()->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(f->LastDrawnCount(), 3 * 5 * 6);
}

TEST_F(FloorView, DetailLimitsAndLayerSteps)
{
    struct Case {
        int sprinklers, fittings;
        int spkLimit, accLimit;
        bool frames;
        bool fittingsDrawn;
    };
    const Case cases[] = {
        {5000, 0, 0, 0, false, true},
        {5001, 0, 0, 0, true, true},
        {0, 30, 0, 30, false, true},
        {0, 31, 0, 30, false, false},
        {0, 20000, 0, 0, false, true},  // the stored default limit
        {0, 20001, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        if (c.accLimit)
            SysIni().WriteInteger(QStringLiteral("Form3D"), QStringLiteral("Draw_Acc"), c.accLimit);
        TSampleModelOptions o;
        o.Floors = QStringList{QStringLiteral("1")};
        o.PerKind = 0;
        o.Sprinklers = c.sprinklers;
        o.Fittings = c.fittings;
        o.AxisGrid = false;
        const QString p = path(QStringLiteral("l%1_%2.TMDL").arg(c.sprinklers).arg(c.fittings));
        WriteSampleModel(p, o);
        Loaded l = load(p);
        // a fitting of another class is not held back by the sprinkler model's count
        auto* other = new TModel3D();
        other->FLb = QStringLiteral("TWaterModel");
        other->FFloor = QStringLiteral("1");
        other->FModel->AddEntity(new TElmAcc(5, 5));
        l.table->Models()->Add(other);
        // a stored end-offset flag is replaced by the fitting count's answer
        TEntity* firstElement = l.table->Models()->ItemAs<TModel3D>(0)->FModel->GetEntity(0);
        if (auto* el = dynamic_cast<TModelElement*>(firstElement))
            el->SetNeedOftLen(!c.fittingsDrawn);
        auto f = shown(l);
        for (int i = 0; i < l.table->Models()->Count(); ++i) {
            auto* m = l.table->Models()->ItemAs<TModel3D>(i);
            const bool need = m == other || c.fittingsDrawn;
            for (int j = 0; j < m->FModel->GetEntityCount(); ++j)
                if (auto* el = dynamic_cast<TModelElement*>(m->FModel->GetEntity(j)))
                    ASSERT_EQ(el->NeedOftLen(), need) << c.sprinklers << " " << c.fittings << " " << j;
        }
        EXPECT_EQ(f->SpkDrawFram(), c.frames) << c.sprinklers;
        const int expected = c.sprinklers + (c.fittingsDrawn ? c.fittings : 0) + 1;
        EXPECT_EQ(f->LastDrawnCount(), expected) << c.sprinklers << " " << c.fittings;
        resetSettings();
    }

    // layers: 2, 3, … every ChangeLayID drawn elements; 0 or less changes none
    struct Steps {
        int step;
        std::vector<int> layers;
    };
    TSampleModelOptions o;
    o.Floors = QStringList{QStringLiteral("1")};
    o.PerKind = 5;  // 25 elements
    o.AxisGrid = false;
    WriteSampleModel(path(QStringLiteral("layers.TMDL")), o);
    for (const Steps& s : {Steps{10, {2, 3, 4}}, Steps{25, {2}}, Steps{0, {2}}, Steps{-3, {2}}}) {
        resetSettings();  // the kinds chosen by the forms above are stored on close
        SysIni().WriteInteger(QStringLiteral("Form3D"), QStringLiteral("ChangeLayID"), s.step);
        Loaded l = load(path(QStringLiteral("layers.TMDL")));
        auto f = shown(l);
        EXPECT_EQ(f->LastError(), QString()) << s.step;
        EXPECT_EQ(f->LastDrawnCount(), 25) << s.step;
        EXPECT_EQ(f->LastLayers(), s.layers) << s.step;
    }
}

TEST_F(FloorView, KindNamesIgnoreCaseAndAFailingElementStopsThePass)
{
    TSampleModelOptions o;
    o.Floors = QStringList{QStringLiteral("1")};
    o.PerKind = 8;
    o.AxisGrid = false;
    WriteSampleModel(path(QStringLiteral("c.TMDL")), o);
    Loaded l = load(path(QStringLiteral("c.TMDL")));
    for (int i = 0; i < l.table->Models()->Count(); ++i) {
        auto* m = l.table->Models()->ItemAs<TModel3D>(i);
        if (m->FLb == QStringLiteral("TSpkSystem"))
            m->FLb = QStringLiteral("tspksystem");
        if (m->FLb == QStringLiteral("THydrantModel"))
            m->FLb = QStringLiteral("TOtherModel");  // never drawn
    }
    auto f = shown(l);
    EXPECT_TRUE(f->KindBox(0)->isEnabled());
    EXPECT_FALSE(f->KindBox(4)->isEnabled());
    EXPECT_EQ(f->LastDrawnCount(), 4 * 8);

    auto g = std::make_unique<TShow3DForm>();
    int seen = 0;
    TShow3DFormTestAccess::BeforeDrawElement(*g) = [&](TEntity*) {
        if (++seen == 5)
            throw Exception(QStringLiteral("坏元素"));
    };
    g->SetModel(l.table.get(), l.grid.get());
    g->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return g->FirstDrawDone(); }, 60000));
    EXPECT_EQ(g->LastError(), QStringLiteral("DrawElement：坏元素"));
    ASSERT_EQ(prompts->Calls().size(), 1u);
    EXPECT_EQ(prompts->Calls()[0].Text, QStringLiteral("DrawElement：坏元素"));
    EXPECT_EQ(prompts->Calls()[0].Flags, unsigned(MB_OK | MB_ICONERROR));
    EXPECT_EQ(g->LastDrawnCount(), 4);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(FloorView, WheelOverTheViewGoesToTheEditorOnly)
{
    TSampleModelOptions o;
    o.Floors = QStringList{QStringLiteral("1")};
    o.PerKind = 4;
    WriteSampleModel(path(QStringLiteral("w.TMDL")), o);
    Loaded l = load(path(QStringLiteral("w.TMDL")));
    auto f = shown(l);
    f->UGForm()->SetShowMode(ugsm2D);  // a 2D view shows the zoom in its view position
    const TViewPosition2D before = f->Editor()->GetCurViewPosition();
    const QPointF at(f->UGForm()->width() / 2.0, f->UGForm()->height() / 2.0);
    QTest::mouseMove(f->UGForm(), at.toPoint());
    QTest::qWait(100);
    QWheelEvent we(at, f->UGForm()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    const bool delivered = QApplication::sendEvent(f->UGForm(), &we);
    EXPECT_TRUE(delivered);
    const TViewPosition2D after = f->Editor()->GetCurViewPosition();
    EXPECT_NE(after.ViewSize, before.ViewSize);
    // over the floor list the wheel passes on to the list
    QWheelEvent le(QPointF(5, 5), f->FloorBox()->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f->FloorBox()->viewport(), &le);
    EXPECT_EQ(f->Editor()->GetCurViewPosition().ViewSize, after.ViewSize);
}

TEST_F(FloorView, ClicksWaitAndClosingStopsThePass)
{
    WriteSampleModel(path(QStringLiteral("big.TMDL")), sprinklersOnly({QStringLiteral("1"), QStringLiteral("2")}));
    Loaded l = load(path(QStringLiteral("big.TMDL")));
    auto f = std::make_unique<TShow3DForm>();
    std::vector<int> passes;
    int seen = 0;
    bool clicked = false;
    TShow3DFormTestAccess::BeforeDrawElement(*f) = [&](TEntity*) {
        ++seen;
        if (!clicked && seen == 1500 && f->FloorBox()->count() == 2) {
            clicked = true;
            // a floor click while the first pass pumps: it waits for the pass
            f->FloorBox()->item(1)->setCheckState(Qt::Unchecked);
            passes.push_back(f->LastDrawnCount());
        }
    };
    // the view shows the pass's progress: it paints while the pass runs
    struct TPaints : QObject {
        TShow3DForm* form = nullptr;
        int during = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            during += e->type() == QEvent::Paint && form->Drawing();
            return false;
        }
    } paints;
    paints.form = f.get();
    f->UGForm()->installEventFilter(&paints);
    f->SetModel(l.table.get(), l.grid.get());
    f->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f->FirstDrawDone(); }, 120000));
    QTest::qWait(200);
    f->UGForm()->removeEventFilter(&paints);
    EXPECT_GE(paints.during, 1);
    EXPECT_TRUE(clicked);
    // the first pass drew all, then the removal ran after it
    EXPECT_EQ(f->LastError(), QString());
    EXPECT_EQ(f->LastDrawnCount(), 0);  // the last pass was the removal
    EXPECT_FALSE(f->Drawing());

    // closing while a pass draws: the pass stops at its next pump, then the window closes
    auto g = std::make_unique<TShow3DForm>();
    int drawn = 0;
    TShow3DFormTestAccess::BeforeDrawElement(*g) = [&](TEntity*) {
        if (++drawn == 2500)
            g->close();
    };
    g->SetModel(l.table.get(), l.grid.get());
    g->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return g->FirstDrawDone(); }, 120000));
    EXPECT_LT(drawn, 3100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !g->isVisible(); }, 5000));
    g.reset();
}

// A progress repaint puts the window on screen once: an update asked for
// while the pass pumps (a step of the camera turn) must not have the whole
// window composed again without a new frame of the view.
TEST_F(FloorView, AProgressRepaintComposesTheWindowOnce)
{
    WriteSampleModel(path(QStringLiteral("pass.TMDL")), sprinklersOnly({QStringLiteral("1")}));
    Loaded l = load(path(QStringLiteral("pass.TMDL")));
    auto f = std::make_unique<TShow3DForm>();
    // From the pass's first frame of the view on, every composition of the
    // window shows a new one (before it, a late expose may compose the window).
    int frames = 0, composedWithoutFrame = 0;
    bool newFrame = false;
    f->UGForm()->OnAfterRenderEx = [&](TUGForm*) {
        if (f->Drawing()) {
            ++frames;
            newFrame = true;
        }
    };
    QObject::connect(f->UGForm(), &QOpenGLWidget::frameSwapped, f.get(), [&] {
        if (!f->Drawing() || frames == 0)
            return;
        composedWithoutFrame += !newFrame;
        newFrame = false;
    });
    f->SetModel(l.table.get(), l.grid.get());
    f->resize(1280, 800);
    f->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f->FirstDrawDone(); }, 120000));
    EXPECT_GE(frames, 1);
    EXPECT_EQ(composedWithoutFrame, 0);
}

TEST_F(FloorView, FilesThatCannotBeShownRaiseBeforeAnyWindow)
{
    TSampleModelOptions o;
    o.Floors = QStringList{QStringLiteral("1")};
    o.PerKind = 3;
    const QString good = path(QStringLiteral("good.TMDL"));
    WriteSampleModel(good, o);
    QFile gf(good);
    ASSERT_TRUE(gf.open(QIODevice::ReadOnly));
    const QByteArray bytes = gf.readAll();
    gf.close();

    auto expectRaise = [&](const QString& file, const QString& contains) {
        QString msg;
        try {
            TShow3DForm::Show3DFIle(file);
        } catch (const Exception& e) {
            msg = e.Message();
        } catch (const std::exception& e) {
            msg = QString::fromLocal8Bit(e.what());
            if (msg.isEmpty())
                msg = QStringLiteral("?");
        }
        EXPECT_FALSE(msg.isEmpty()) << file.toStdString();
        if (!contains.isEmpty()) {
            EXPECT_TRUE(msg.contains(contains)) << msg.toStdString();
        }
        EXPECT_EQ(QApplication::topLevelWidgets().size(), 0) << file.toStdString();
    };
    auto writeFile = [&](const QString& name, const QByteArray& b) {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
        return path(name);
    };
    for (QWidget* w : QApplication::topLevelWidgets())
        delete w;
    expectRaise(writeFile(QStringLiteral("text.TMDL"), "not a zip at all"), QString());
    expectRaise(path(QStringLiteral("none.TMDL")), QString());
    {
        const QString p = path(QStringLiteral("noaxes.TMDL"));
        TZipFile z;
        z.Open(p, stgModeCreate);
        TModel3DTable t(nullptr);
        t.SaveToStream(*z.CreateStream(QStringLiteral("BIM_Share_AZ")));
        z.Commit();
        z.Close();
        expectRaise(p, QStringLiteral("文件不存在: BIM_Share_MainAixe"));
    }
    for (int pct : {5, 50, 95})
        expectRaise(writeFile(QStringLiteral("cut%1.TMDL").arg(pct), bytes.left(bytes.size() * pct / 100)), QString());
    // an entry stated larger than the limit is refused before it is inflated
    SysIni().WriteInteger(QStringLiteral("Form3D"), QStringLiteral("MaxEntryMB"), 0);
    expectRaise(good, QStringLiteral("BIM_Share_AZ"));
    resetSettings();
    // flipped bytes in the middle of the entries: an error or a model, never a crash
    for (int at : {bytes.size() / 3, bytes.size() / 2}) {
        QByteArray b = bytes;
        for (int i = 0; i < 16; ++i)
            b[at + i] = char(~b[at + i]);
        const QString p = writeFile(QStringLiteral("flip%1.TMDL").arg(at), b);
        try {
            Loaded l = load(p);
        } catch (const std::exception&) {
        }
    }
}

namespace {

QByteArray entryBytes(const QString& file, const QString& name)
{
    TZipFile z;
    z.Open(file, stgModeRead);
    std::unique_ptr<TStream> s = z.OpenStream(name, stgModeRead);
    return s->ReadBytes(s->Size());
}

// Builds a model file with Python's zipfile from the entry files: "deflated",
// "stored" or "streamed" (written to a pipe, so each entry is followed by a
// data descriptor). Beside the two entries it adds one named in GBK without
// the UTF-8 flag and one named in UTF-8 with it. Empty on success, else Python's error.
QString pythonZip(const QString& mode, const QString& az, const QString& axes, const QString& out)
{
    static const char* script = R"(
import sys, zipfile
mode, az, axes, out = sys.argv[1:5]
class GbkInfo(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.filename.encode('gbk'), self.flag_bits
def build(target, compression):
    with zipfile.ZipFile(target, 'w', compression) as z:
        z.write(az, 'BIM_Share_AZ')
        z.write(axes, 'BIM_Share_MainAixe')
        z.writestr(GbkInfo('BIM_Share_说明'), '说明'.encode('gbk'))
        z.writestr('模型说明.txt', 'utf-8 name')
if mode == 'streamed':
    build(sys.stdout.buffer, zipfile.ZIP_DEFLATED)
else:
    build(out, zipfile.ZIP_DEFLATED if mode == 'deflated' else zipfile.ZIP_STORED)
)";
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), mode, az, axes, out});
    if (!py.waitForFinished(60000) || py.exitCode() != 0)
        return QString::fromUtf8(py.readAllStandardError()) + QStringLiteral(" (python failed)");
    if (mode == QStringLiteral("streamed")) {
        QFile f(out);
        if (!f.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write ") + out;
        f.write(py.readAllStandardOutput());
    }
    return QString();
}

}  // namespace

TEST_F(FloorView, AModelZippedByPythonOpensAlike)
{
    TSampleModelOptions o;
    o.PerKind = 12;
    const QString ours = path(QStringLiteral("ours.TMDL"));
    WriteSampleModel(ours, o);
    const QString az = path(QStringLiteral("az.bin")), axes = path(QStringLiteral("axes.bin"));
    for (const auto& [file, entry] : {std::pair{az, QStringLiteral("BIM_Share_AZ")},
                                      std::pair{axes, QStringLiteral("BIM_Share_MainAixe")}}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(entryBytes(ours, entry));
    }
    Loaded mine = load(ours);
    auto f = shown(mine);
    const int drawn = f->LastDrawnCount();
    f.reset();
    for (const QString& mode : {QStringLiteral("deflated"), QStringLiteral("stored"), QStringLiteral("streamed")}) {
        SCOPED_TRACE(mode.toStdString());
        const QString file = path(mode + QStringLiteral(".TMDL"));
        ASSERT_EQ(pythonZip(mode, az, axes, file), QString());
        // the same entries, byte for byte, and the same description
        EXPECT_EQ(entryBytes(file, QStringLiteral("BIM_Share_AZ")), entryBytes(ours, QStringLiteral("BIM_Share_AZ")));
        EXPECT_EQ(DescribeModelFile(file), DescribeModelFile(ours));
        TZipFile z;
        z.Open(file, stgModeRead);
        QStringList names;
        z.EnumElements(names);
        EXPECT_TRUE(names.contains(QStringLiteral("BIM_Share_说明"))) << names.join(QLatin1Char(' ')).toStdString();
        // read as the program reads it, and drawn alike
        Loaded theirs;
        TShow3DForm::LoadModelFile(file, *theirs.table, *theirs.grid);
        EXPECT_EQ(theirs.grid->Count(), mine.grid->Count());
        auto g = shown(theirs);
        EXPECT_EQ(g->LastError(), QString());
        EXPECT_EQ(g->LastDrawnCount(), drawn);
    }
    EXPECT_TRUE(prompts->Calls().empty());
}
