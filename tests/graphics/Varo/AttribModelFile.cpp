/*
 * Makes a model holding one pipe, saves it as a zip file, reads such files back and measures how
 * much of the floor view a model covers. The table and the axes travel as a pair: saving writes
 * each to its own stream, and both readers have TShow3DForm::LoadModelFile fill an empty pair. The
 * pipe's size text is taken from the first element of the first model, while the ink measure hands
 * the pair to a real form and counts pixels once its drawing has settled.
 */
#include "AttribModelFile.h"

#include "AixeEntity.h"
#include "AzEntity.h"
#include "FrmShow3D.h"
#include "Model3D.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "UGForm.h"
#include "ZipStorage.h"

#include <QTest>
#include <gtest/gtest.h>

TOnePipeModel::TOnePipeModel(const QString& Gj)
    : FTable(std::make_unique<TModel3DTable>(nullptr)), FAxes(std::make_unique<TAixeEntitys>())
{
    auto* m = new TModel3D();
    m->FModelId = QStringLiteral("1-1");
    m->FTitle = m->FLb = QStringLiteral("TWaterModel");
    m->FFloor = QStringLiteral("1");
    Pipe = new TElmPipe(0, 0, 6000, 0);
    Pipe->SetGj(Gj);
    Pipe->SetStartHi(2800);
    Pipe->SetEndHi(2800);
    m->FModel->AddEntity(Pipe);
    FTable->Models()->Add(m);
    // The pipe runs along y 0, so its end points alone span no height; the range is set by hand,
    // 1000 to each side.
    FTable->MaxRange() = TARect(0, -1000, 6000, 1000);
}

// Defaulted here and not in the header, which only forward-declares the table and axes types:
// unique_ptr needs them complete to delete them.
TOnePipeModel::~TOnePipeModel() = default;

void TOnePipeModel::Save(const QString& path)
{
    TZipFile zip;
    zip.Open(path, stgModeCreate);
    FTable->SaveToStream(*zip.CreateStream(QStringLiteral("BIM_Share_AZ")));
    FAxes->SaveToStream(*zip.CreateStream(QStringLiteral("BIM_Share_MainAixe")));
    zip.Commit();
    zip.Close();
}

TReadModel::TReadModel(const QString& path)
    : FTable(std::make_unique<TModel3DTable>(nullptr)), FAxes(std::make_unique<TAixeEntitys>())
{
    TShow3DForm::LoadModelFile(path, *FTable, *FAxes);
}

TReadModel::~TReadModel() = default;

TElmPipe* TReadModel::FirstPipe() const
{
    // Null comes back for a table without models, a model without entities or a first entity of
    // another class, so callers must test the result.
    auto* m = FTable->Models()->Count() > 0 ? FTable->Models()->ItemAs<TModel3D>(0) : nullptr;
    return m && m->FModel->GetEntityCount() > 0 ? dynamic_cast<TElmPipe*>(m->FModel->GetEntity(0)) : nullptr;
}

QString SavedPipeSize(const QString& path)
{
    const TReadModel read(path);
    TElmPipe* pipe = read.FirstPipe();
    // The size is read while the loaded model is still alive. An empty result can mean either no
    // pipe or a pipe with an empty size.
    return pipe ? pipe->ElmSize() : QString();
}

double FloorViewInk(const QString& file, const QString& shot)
{
    SysIni().WriteInteger(QStringLiteral("Form3D"), QStringLiteral("MaxEntryMB"), 1024);
    RegSysIni().WriteInteger(QStringLiteral("Users\\Show3DModel"), QStringLiteral("GoujType"), 0);
    // Declared before the form, which is given their addresses, so that they are destroyed after
    // it.
    TModel3DTable table(nullptr);
    TAixeEntitys axes;
    TShow3DForm::LoadModelFile(file, table, axes);
    TShow3DForm f;
    f.SetModel(&table, &axes);
    f.resize(900, 600);
    f.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&f, 60000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.FirstDrawDone(); }, 60000));
    // the camera turn runs in steps on the view's timer: wait for it and any pass to end
    QTest::qWait(100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.UGForm()->Timer()->Enabled() && !f.Drawing(); }, 60000));
    QTest::qWait(50);
    TestEnv::SaveScreenshot(&f, shot);
    const QImage img = f.UGForm()->grabFramebuffer();
    // One corner pixel stands for the background, so the share is right only while nothing is
    // drawn at (1, 1).
    const QRgb bg = img.pixel(1, 1);
    qint64 ink = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ink += img.pixel(x, y) != bg;
    // For instance, 5400 differing pixels in a 900 by 600 grab give 0.01.
    return double(ink) / (double(img.width()) * img.height());
}
