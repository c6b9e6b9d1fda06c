// The macro language's Word functions: TWordIntf drives one Word application
// (the class registered for "Word.Application") and keeps its work document;
// TWordDocIntf answers the document functions on that document. Everything
// goes late-bound through IDispatch; Word's objects live in macro values.
#pragma once

#include "Com.h"
#include "FontStyles.h"
#include "MacroVariant.h"

#include <QStringList>
#include <memory>

class TMacro;

// One argument of a late-bound call: a value, or "missing".
struct TOleArg {
    TOleArg(const Variant& v) : Value(v) {}
    TOleArg(const QString& v) : Value(v) {}
    TOleArg(const char* v) : Value(QString::fromUtf8(v)) {}
    TOleArg(int32_t v) : Value(v) {}
    TOleArg(bool v) : Value(v) {}
    static TOleArg Missing()
    {
        TOleArg a{Variant()};
        a.IsMissing = true;
        return a;
    }
    Variant Value;
    bool IsMissing = false;
};

// Late-bound calls on an automation object held in a macro value. Each
// raises EOleSysError: "Invalid variant operation" on a value that holds no
// object, otherwise the object's own description of what failed.
Variant OleGet(const Variant& obj, const QString& member, const std::vector<TOleArg>& args = {});
Variant OleCall(const Variant& obj, const QString& member, const std::vector<TOleArg>& args = {});
void OlePut(const Variant& obj, const QString& member, const TOleArg& value);


class TWordDocIntf {
public:
    explicit TWordDocIntf(const Variant& WordDoc = Variant());

    const Variant& WordDoc() const { return FWordDoc; }
    // Attaches a document (empty detaches); a document is activated in Word.
    void SetWordDoc(const Variant& value);
    const Variant& Selrange() const { return FSelRange; }
    void SetSelrange(const Variant& value) { FSelRange = value; }
    const QString& WordVersion() const { return FWordVersion; }

    bool ExpGetFunc(TMacro* Sender, const QString& FunName, TVarList& Para, Variant& Value);

    // Text, fields, selection, bookmarks, saving and merging.
    bool PutPicture(int Left, int Top, const QString& PicFile);
    bool PutStr(int pos, const QString& str);
    bool InsertStr(int Para, int InsPos, const QString& s);
    bool FillByName(const QStringList& VarList);
    bool Fillpara(const QStringList& VarList, int Para);
    bool SetSelRangeByPara(int StartPara, int ParaCount);
    bool SetSelRangeByPos(int StartPos, int Count);
    bool GotoMarkBook(const QString& Name);
    bool ExistsMarkBook(const QString& Name);
    void DeleteMarkBook(const QString& Name);
    int GetCurPos();
    bool Save();
    bool SaveFile(const QString& WordFile);
    bool Close();
    bool ClearData();
    bool AddFromDoc(const Variant& Doc, bool Newbl);
    bool AddFromDocFile(const QString& FileName, bool Newbl);
    void DeleteLastWord();
    int GetSectionCount();
    int GetParaCount();
    QString GetParagraph(int index);

    // Fonts, paragraph formats, outline numbering and titles.
    bool SetFont(const Variant& v, const QString& Name, const QString& Style, int Size, int color);
    bool SetFontA(const Variant& v, const QString& Name, TFontStyles Style, int Size, int color);
    bool SetParaStyle(int Para, int LeftIndent, int RightIndent, int FirstLineIndent, int AlignMent, int SpaceBefore, int SpaceAfter,
                      int LineSpacing, bool PageBreakBefore);
    bool SetParaAlign(int Para, int AlignMent);
    Variant GetTitleMb(int Index);
    bool SetTitleMb(const Variant& mb);
    int GetOutLineCount(const Variant& mb);
    bool SetTitleStyle(int MbIndex, int OutLine, int NumberStyle, int NumberPosition, int TextPosition, int AlignMent,
                       const QString& NumberFormat);
    bool SetTitleStyle1(int Index, const QString& TitleText, const QString& FontName, TFontStyles Style, int Size, int color);
    bool SetTitleJb(int Index, const QString& Jb);
    bool SetTitleAlign(int Index, int AlignMent);
    bool SetPageDirect(int Direct);
    bool SetPageMargin(double left, double Right, double Top, double Bot);

    // Headers, footers, page numbers and the table of contents.
    Variant SetHeader(int Sections, const QString& s, int Align);
    Variant SetFooter(int Sections, const QString& s, int Align);
    Variant SetPageNum(const QString& s1, const QString& s2, int Align, int Wzpos);
    bool SetContents(bool Value);
    bool SetContentsFormat(int Value);
    bool SetContentEntryFormat(int Index, const QString& FontName, TFontStyles Style, int Size, int color);
    bool SetContentEntryAlign(int Index, int Align);
    bool SetContentsZbfqdf(int Value);

    // Tables.
    int GetTableCount();
    QString GetCellStr(int Tblindex, int Row, int col);
    void SetCellStr(int TblIndex, int Row, int col, const QString& s);
    int GetRowCount(int TblIndex);
    int GetTableColCount(int TblIndex);
    void AppendRow(int TblIndex);
    void TableCopy(int TblIndex, bool AllPage);
    void TableCut(int TblIndex, bool AllPage);
    void TableCopy2(int FromTbl, int ToTbl);
    void TableCut2(int FromTbl, int ToTbl);
    void TablePasteAfter(int TblIndex, bool AllPage);
    void TableDelete(int FromTbl, int ToTbl);
    void TableCellMerge(int TblIndex, int Row1, int Col1, int Row2, int Col2);
    void TableCellDelete(int TblIndex, int Row1, int Row2);
    int TableInsert(const QString& ID, int CurPos, int Rows, int Cols);
    int TableNumByID(const QString& ID);

    // Find and replace, files, sections, the table of contents' paragraphs, document state.
    void FindReplace(const QString& SouStr, const QString& DestStr);
    void FIndReplaceOnce(const QString& SouStr, const QString& DestStr);
    void InsertFile(int CurPos, const QString& FileName);
    void AppendFile(const QString& FileName);
    // Section orientation (0 portrait, 1 landscape).
    void SetSectionDirect(int Index, int Direct);
    int GetSectionDirect(int Index);
    void SetSectionPageNum(int Index, int Align, int YmWzPos);
    void DeleteSectionPageNun(int Index);
    void SetHeaderStartPageNum(int Section, int StartPageNum);
    bool GetSectionMargin(int Index, double& LeftM, double& RightM, double& TopM, double& BotM);
    void SetSectionMargin(int Index, double LeftM, double RightM, double TopM, double BotM);
    int GetContentCount();
    QString GetContentStyle(int index);
    void SetContentStyle(int index, const Variant& Style);
    void UpdatePageNumbers(int MlIndex);
    Variant GetWordText();
    bool GetDocChanged();
    void DocUndoClear();
    void SavToFile(const QString& FileName, const QString& Password);

    // The text functions that need no document.
    static QString DeleteCrlf(const QString& s);
    static bool TestChineseNum(const QString& s);
    static int32_t TestPreSpace(const QString& s, int32_t n);

private:
    bool Attached() const { return !FWordDoc.IsEmpty(); }
    void FillParagraph(const QStringList& VarList, int i);
    void ApplyFontStyles(const Variant& font, const QString& Name, TFontStyles Style, int Size);
    Variant SetHeaderFooter(const char* which, int Sections, const QString& s, int Align);
    bool TableOk(std::initializer_list<int> tables);
    Variant TableItem(int t);
    Variant Cell(int t, int Row, int col);
    void CopyOrCut(int TblIndex, bool AllPage, const char* how);
    void Between(int FromTbl, int ToTbl, int endShift, const char* how);
    Variant ContentParagraphs();

    Variant FWordDoc;
    Variant FSelRange;
    QString FWordVersion;
};

class TWordIntf {
public:
    // A new application; raises EOleSysError "<reason>, ProgID: "Word.Application"".
    TWordIntf();
    // With the file opened as work document; a missing file warns and leaves no application.
    static std::unique_ptr<TWordIntf> CreateFromFile(const QString& WordFile);
    ~TWordIntf();
    TWordIntf(const TWordIntf&) = delete;
    TWordIntf& operator=(const TWordIntf&) = delete;

    bool Visible() const { return FVisible; }
    void SetVisible(bool value);
    const Variant& Word() const { return FWord; }
    void SetWord(const Variant& value);
    TWordDocIntf& WorkDoc() { return *FWorkDoc; }
    void SetWorkDocObject(std::unique_ptr<TWordDocIntf> doc) { FWorkDoc = std::move(doc); }
    IDispatch* WordApp() const;

    bool ExpGetFunc(TMacro* Sender, const QString& FunName, TVarList& Para, Variant& Value);

    bool OpenFile(const QString& WordFile);
    bool NewFile();
    bool SetWorkDoc(const QString& Name);
    bool Quit();
    bool CloseDoc(const QString& Name);
    bool CloseCurDoc();
    bool SaveCurDoc();
    bool SaveAllDoc();
    bool SaveAsDoc(const QString& FileName);

    // The end of a macro run: after a failed or stopped run the documents it
    // opened are closed without saving, so that none stays open (and its file
    // locked) behind a macro that did not get to close it; the half-done
    // changes of a failed run are never written into the file.
    void RunEnded(bool failed);

private:
    struct TNoApp {};
    explicit TWordIntf(TNoApp);
    bool Attached() const { return !FWord.IsEmpty(); }
    void MoveWorkDocAfterClose(int k, int countBefore);

    Variant FWord;
    std::unique_ptr<TWordDocIntf> FWorkDoc;
    bool FVisible = false;
    // The documents opened since the last run ended.
    std::vector<Variant> FRunDocs;
};
