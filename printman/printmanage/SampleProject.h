// The sample project of the batch print dialog, and a project opened for it.
//
// WriteSampleProject fills a print library folder with what the dialog needs
// to show the reports of a project: the report functions (one macro file
// each), an INI file of print definitions naming them, the report folders
// ("报表/清单计价/<group>/PrintReportsDef.xml" lists of function reports), and
// the project file "示例工程.iOqx" with two documents whose data tables the
// reports print.
//
// TProjectPrintSession opens a project file the way a host of the dialog
// does: the report records of the report folders, one row per document under
// the project's row (all chosen), the print tree built from them for the
// chosen report group.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TDoc;
class TListBox;
class TPrintTreeTbl;
class TSjDoc;

// The project's file name inside the sample folder.
QString SampleProjectFileName();
// Writes the sample into Dir (created when missing) and answers the project
// file; a PRINT library is written only when Dir has none. Raises on a file
// that cannot be written.
QString WriteSampleProject(const QString& Dir);

// Writes the document "project.FGC" with the grid table "清单" (a materials
// list) and the grid print table file "materials.PTB" that prints it into
// Dir; answers both paths. Raises on a file that cannot be written.
QStringList WriteSampleDocument(const QString& Dir);
// The grid print table file of that document's table "清单".
void WriteSamplePtb(const QString& file);

class TProjectPrintSession {
public:
    TProjectPrintSession();
    ~TProjectPrintSession();
    TProjectPrintSession(const TProjectPrintSession&) = delete;
    TProjectPrintSession& operator=(const TProjectPrintSession&) = delete;

    // Opens the project; false with Error set when it cannot be read. The
    // report folders and print functions are the program's (the "RptDir"
    // setting and the system folder) at the time of the call.
    bool Open(const QString& ProjectFile);
    QString Error() const { return FError; }

    TSjDoc* Project() const { return FProject.get(); }
    // The project's name: the file's base name.
    QString ProjectName() const { return FName; }
    // The document the reports' tables are looked up in when a row has none.
    TDoc* FirstDoc() const;
    TPrintTreeTbl* Tree() const;
    // The report groups of the report folders, in order.
    QStringList Groups() const { return FGroups; }
    int GroupIndex() const;
    // Rebuilds the tree with the reports of that group.
    void SelectGroup(int Index);
    // Fills a list box with the groups; choosing one rebuilds the tree (and
    // then runs Changed, e.g. to refresh the dialog).
    void BindGroupList(TListBox* List, std::function<void()> Changed);

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
    std::unique_ptr<TSjDoc> FProject;
    QString FName, FError;
    QStringList FGroups;
};
