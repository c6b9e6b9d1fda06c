// sample_project DIR: writes the batch print dialog's sample project into the
// print library DIR (WriteSampleProject) and prints the project file's path.
// sample_project --show PROJECT [--libdir DIR]: opens the batch print dialog
// "报表打印" on a project, its print functions and report folders ("报表/")
// taken from DIR (by default the project's folder).
#include "SampleProjectRun.h"
#include "DatapageEnv.h"
#include "InputFile.h"
#include "Graphics.h"
#include "PrintService.h"
#include "PrinterDevice.h"
#include "PringRptDlg.h"
#include "Prompt.h"
#include "QtTranslations.h"
#include "SampleProject.h"
#include "StdCtrls.h"
#include "SysDir.h"
#include "SysIni.h"
#include "SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>

#include <cstdio>

namespace {

int Usage()
{
    std::fprintf(stderr, "%s\n", SampleProjectUsage);
    return 2;
}

int Show(const QString& project, QString libdir)
{
    if (libdir.isEmpty())
        libdir = QFileInfo(project).absolutePath();
    libdir = QFileInfo(libdir).absoluteFilePath() + QLatin1Char('/');
    InitDatapageUnit();
    RegisterPrintServices();
    // Without a printer the pages are laid out for a PDF file, where printing then goes.
    if (Printer().Printers().isEmpty()) {
        const QString file = QDir::temp().filePath(QStringLiteral("sample_project_print.pdf"));
        Printer().SetOutputFileName(file);
        std::fprintf(stderr, "%s\n", QStringLiteral("sample_project: 没有打印机，打印到 %1").arg(file).toLocal8Bit().constData());
    }
    // The program-wide print device a program makes at start-up.
    if (!DefaultPrinterDevice())
        CreateDefaultPrinterDevice();
    SysDir().SetSystem(libdir);
    // The report folders are the sample's for this run; the setting is put back afterwards.
    const QString section = QStringLiteral("System"), key = QStringLiteral("RptDir");
    const QString before = RegSysIni().ReadString(section, key, QStringLiteral("报表\\"));
    RegSysIni().WriteString(section, key, libdir + QStringLiteral("报表/"));
    int rc = 0;
    {
        TProjectPrintSession session;
        if (!session.Open(project)) {
            std::fprintf(stderr, "sample_project: %s\n", session.Error().toLocal8Bit().constData());
            rc = 1;
        } else {
            TPringRptDlg dlg;
            dlg.FDoc = session.FirstDoc();
            dlg.ProjectName = session.ProjectName();
            // The report groups above the tree; choosing one rebuilds it.
            auto* label = new QLabel(QStringLiteral("报表组"), dlg.LeftPanel);
            auto* groups = new TListBox(dlg.LeftPanel);
            dlg.LeftPanel->layout()->addWidget(label);
            dlg.LeftPanel->layout()->addWidget(groups);
            session.BindGroupList(groups, [&dlg] { dlg.UpdateDialogButtons(); });
            label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            groups->setFixedHeight(groups->sizeHintForRow(0) * (std::max(2, int(groups->count())) + 1));
            dlg.DockTree(session.Tree());
            dlg.resize(1200, 800);
            dlg.setWindowState(Qt::WindowMaximized);
            dlg.exec();
            dlg.DockTree(nullptr);
        }
    }
    RegSysIni().WriteString(section, key, before);
    return rc;
}

}  // namespace

int SampleProjectRun(const QStringList& args)
{
    // Qt's own dialogs the batch dialog opens (saving, printing) speak its language.
    InstallQtTranslations();
    if (args.size() == 1 && !args[0].startsWith(QLatin1String("--"))) {
        try {
            std::printf("%s\n", WriteSampleProject(args[0]).toLocal8Bit().constData());
            for (const QString& f : WriteSampleDocument(args[0]))
                std::printf("%s\n", f.toLocal8Bit().constData());
            return 0;
        } catch (const Exception& e) {
            std::fprintf(stderr, "sample_project: %s\n", e.Message().toLocal8Bit().constData());
            return 1;
        }
    }
    if (args.size() >= 2 && args[0] == QLatin1String("--show")) {
        QString libdir;
        if (args.size() == 4 && args[2] == QLatin1String("--libdir"))
            libdir = args[3];
        else if (args.size() != 2)
            return Usage();
        // said before anything else, the printer included
        if (!CheckInputFile("sample_project", QFile::encodeName(args[1]).toStdString()))
            return 1;
        return Show(args[1], libdir);
    }
    return Usage();
}
