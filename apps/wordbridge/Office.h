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

    // The file the document was opened from or last saved as; empty when never saved.
    virtual QString FileName() = 0;
    virtual bool Modified() = 0;
    virtual void Save() = 0;
    // Saves under fileName with the filter its extension names, which becomes the document's file.
    virtual void SaveAs(const QString& fileName) = 0;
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
    virtual std::unique_ptr<TOfficeDoc> Open(const QString& fileName) = 0;
    virtual std::unique_ptr<TOfficeDoc> New() = 0;
    // Ends the office (documents still open are closed unsaved) and removes its profile.
    virtual void Shutdown() = 0;
};

// The filter LibreOffice stores a file of this name with (by extension;
// Word's own format for anything else).
QString FilterForFile(const QString& fileName);

} // namespace wordbridge
