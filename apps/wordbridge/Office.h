// The office behind the Word bridge: one headless LibreOffice per process and
// its Writer documents, seen through Word's text model. Only OfficeUno.cpp
// knows UNO; the Word objects of WordBridge.cpp speak to these classes.
//
// The Word text model: the main text as Word counts it. Each paragraph is
// followed by "\r"; in a table each cell's text is followed by "\r\a" and each
// row by one more "\r\a". Positions are UTF-16 units of that text from 0.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <stdexcept>
#include <utility>

namespace wordbridge {

// An office failure (a UNO exception, a dead or silent office) with its message.
class EOfficeError : public std::runtime_error {
public:
    explicit EOfficeError(const QString& message) : std::runtime_error(message.toStdString()), FMessage(message) {}
    const QString& Message() const { return FMessage; }

private:
    QString FMessage;
};

// The bridge's settings: the office program, how long it may take to start
// and how long any one call may take. Environment variables override the
// registry values (HKEY_CURRENT_USER "Software\Korvane\WordBridge").
struct TOfficeSettings {
    QString Program = QStringLiteral("soffice");
    int StartTimeoutMs = 60000;
    int CallTimeoutMs = 60000;
    static TOfficeSettings Load();
};

using TSpan = std::pair<int, int>;  // start, end in the Word text model

// A text of the document: the main text, or the primary header or footer of a
// section (its page style's). Headers and footers have a text model of their
// own, in which a page-number field reads "PAGE".
struct TStory {
    int Section = -1;  // -1: the main text
    bool Footer = false;
    bool Main() const { return Section < 0; }
};

// One Writer document. Every operation may raise EOfficeError.
class TOfficeDoc {
public:
    virtual ~TOfficeDoc() = default;

    // The whole text model and its length (the End of the document's range).
    virtual QString Text() = 0;
    virtual int Length() = 0;

    // Range.Text: replaces [s, e) with text; "\r" in text starts a paragraph.
    virtual void Replace(int s, int e, const QString& text) = 0;
    // Range.Delete: deletes [s, e) (a collapsed range: the character after it);
    // tables wholly inside go; the document's last paragraph mark stays.
    virtual void Delete(int s, int e) = 0;
    // Selects [s, e) in the document's window.
    virtual void Select(int s, int e) = 0;
    // Copy and Cut put [s, e) on the bridge's clipboard through the window's
    // transferable; Paste replaces [s, e) with it.
    virtual void Copy(int s, int e) = 0;
    virtual void Cut(int s, int e) = 0;
    virtual void Paste(int s, int e) = 0;
    // Replaces [s, e) with the content of a file.
    virtual void InsertFile(int s, int e, const QString& fileName) = 0;

    // Paragraphs, numbered from 0 here: body paragraphs and those in table cells.
    virtual int ParagraphCount() = 0;
    virtual TSpan ParagraphSpan(int index) = 0;  // with its "\r" (and "\a" in a cell)
    virtual QString ParagraphStyle(int index) = 0;
    virtual void SetParagraphStyle(int index, const QString& style) = 0;

    // Sections, numbered from 0 here; each starts at a page-style break.
    virtual int SectionCount() = 0;
    virtual TSpan SectionSpan(int index) = 0;
    // Starts a section (a next-page break with a page style of its own) at
    // position pos, or at the end when pos is negative.
    virtual void AddSection(int pos) = 0;
    // 0 portrait, 1 landscape.
    virtual int Orientation(int section) = 0;
    virtual void SetOrientation(int section, int orientation) = 0;

    // Bookmarks; names compare without case.
    virtual QStringList BookmarkNames() = 0;
    virtual TSpan BookmarkSpan(const QString& name) = 0;
    virtual void DeleteBookmark(const QString& name) = 0;

    // A picture embedded in the document, placed at left, top (points) on the first page.
    virtual void AddPicture(const QString& fileName, double left, double top) = 0;
    virtual int PictureCount() = 0;

    // Any text by its story; the main text's are Text, Replace, ParagraphCount and ParagraphSpan.
    virtual QString StoryText(const TStory& story) = 0;
    virtual void StoryReplace(const TStory& story, int s, int e, const QString& text) = 0;
    virtual int StoryParagraphCount(const TStory& story) = 0;
    virtual TSpan StoryParagraphSpan(const TStory& story, int index) = 0;

    // Word's Font members (Name, Size, Bold, Italic, Underline, StrikeThrough,
    // Color) over [s, e): read at s, set on all of it. Sizes in points, Color
    // a Windows colour value (red in the low byte).
    virtual QVariant CharFormat(const TStory& story, int s, int e, const QString& member) = 0;
    virtual void SetCharFormat(const TStory& story, int s, int e, const QString& member, const QVariant& value) = 0;
    // Word's paragraph members (AlignMent, LeftIndent, RightIndent,
    // FirstLineIndent, SpaceBefore, SpaceAfter, LineSpacing in points,
    // PageBreakBefore) of paragraph index (from 0) of a story.
    virtual QVariant ParaFormat(const TStory& story, int index, const QString& member) = 0;
    virtual void SetParaFormat(const TStory& story, int index, const QString& member, const QVariant& value) = 0;

    // A section's margins in points: member LeftMargin, RightMargin, TopMargin or BottomMargin.
    virtual double PageMargin(int section, const QString& member) = 0;
    virtual void SetPageMargin(int section, const QString& member, double points) = 0;
    // Page-number fields of a header or footer; Add puts one in a paragraph of
    // its own at the start, aligned by Word's code (0 left, 1 centre, 2 right).
    virtual int PageNumberCount(const TStory& story) = 0;
    virtual void AddPageNumber(const TStory& story, int align) = 0;
    virtual void DeletePageNumber(const TStory& story, int index) = 0;
    // The number a section's pages start at; 0 when they go on from the section before.
    virtual int PageNumberStart(int section) = 0;
    virtual void SetPageNumberStart(int section, int start) = 0;

    // List templates (Writer's list styles) and their levels (from 0);
    // members NumberStyle, NumberPosition, TextPosition, NumberFormat, AlignMent.
    virtual QStringList ListTemplateNames() = 0;
    virtual int ListLevelCount(const QString& name) = 0;
    virtual QVariant ListLevelFormat(const QString& name, int level, const QString& member) = 0;
    virtual void SetListLevelFormat(const QString& name, int level, const QString& member, const QVariant& value) = 0;
    // The document's lists in the order they start; applying a template keeps each list apart.
    virtual int ListCount() = 0;
    virtual QString ListTemplateOf(int list) = 0;
    virtual void ApplyListTemplate(int list, const QString& name) = 0;

    // Tables of contents (from 0): added at a position, filled at once.
    virtual int ContentsCount() = 0;
    virtual TSpan ContentsSpan(int index) = 0;
    virtual void AddContents(int pos) = 0;
    virtual void DeleteContents(int index) = 0;
    virtual void UpdateContents(int index) = 0;
    // Word's tab leader code (0 spaces, 1 dots, 2 dashes, 3 lines, 4 heavy, 5 middle dot).
    virtual int ContentsLeader(int index) = 0;
    virtual void SetContentsLeader(int index, int leader) = 0;

    // Tables of the main text (from 0); rows and columns from 0.
    virtual int TableCount() = 0;
    virtual TSpan TableSpan(int table) = 0;
    virtual int TableRowCount(int table) = 0;
    virtual int TableColumnCount(int table) = 0;
    // A cell's span, with its "\r\a".
    virtual TSpan CellSpan(int table, int row, int column) = 0;
    // The table and cell at position p; false when p is in no table.
    virtual bool CellAt(int p, int& table, int& row, int& column) = 0;
    virtual void AddTableRow(int table) = 0;
    // Word's Cell.Delete: the cells after it move left; the row's last cell takes the row.
    virtual void DeleteCell(int table, int row, int column) = 0;
    virtual void MergeCells(int table, int row1, int column1, int row2, int column2) = 0;
    // A new table at position pos; its index.
    virtual int AddTable(int pos, int rows, int columns) = 0;
    virtual QString TableName(int table) = 0;
    virtual void SetTableName(int table, const QString& name) = 0;

    // The undo list.
    virtual bool Undo() = 0;
    virtual bool Redo() = 0;
    virtual void UndoClear() = 0;

    // The file the document was opened from or last saved as; empty when never saved.
    virtual QString FileName() = 0;
    virtual bool Modified() = 0;
    virtual void Save() = 0;
    // Saves under fileName with the filter its extension names, which becomes the document's file.
    // A password encrypts the file.
    virtual void SaveAs(const QString& fileName, const QString& password = QString()) = 0;
    // Closes the document; saveChanges stores it first when it has a file and changes.
    virtual void Close(bool saveChanges) = 0;
    virtual bool Closed() const = 0;
};

// The process's office: started on first use, ended by Shutdown, by Quit, and at process end.
class TOffice {
public:
    virtual ~TOffice() = default;
    static TOffice& Instance();

    // Starts and connects the office when it is not running; raises
    // EOfficeError when the program is missing or does not answer in time.
    virtual void Start(const TOfficeSettings& settings) = 0;
    virtual bool Running() = 0;
    // The process id of the office's process group, 0 when none.
    virtual long ProcessGroup() = 0;
    // The name of the pipe the office listens on (for a peer on the same office).
    virtual QString PipeName() = 0;
    virtual std::unique_ptr<TOfficeDoc> Open(const QString& fileName, const QString& password = QString()) = 0;
    virtual std::unique_ptr<TOfficeDoc> New() = 0;
    // Ends the office (documents still open are closed unsaved) and removes its profile.
    virtual void Shutdown() = 0;
};

// The filter LibreOffice stores a file of this name with (by extension;
// Word's own format for anything else).
QString FilterForFile(const QString& fileName);

} // namespace wordbridge
