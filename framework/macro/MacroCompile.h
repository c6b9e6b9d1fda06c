// TMacroFile: compiles macro source lines into a flat list of instructions
// with a table of function entries, and stores and loads them as a compiled
// macro file (".MAC", ".BTN"). Expressions stay text; the interpreter hands
// them to the evaluator when it runs.
#pragma once

#include "Classes.h"
#include "Parser.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <utility>
#include <vector>

// One instruction.
struct TMacroLine {
    int32_t cmd = 0;      // opcode, 0..65535
    int32_t LineNum = 0;  // source line from 1, modulo 65536
    int32_t Int1 = 0;     // target, count, size or index, by opcode
    QString Str1;
    QString Str2;
};

using TMacroLines = std::vector<TMacroLine>;

enum TSatckStatus { stsNormal, stsOverFlow };

// A stack of (number, text) pairs without a size limit: the compiler's block
// nesting and the interpreter's call stack.
class TStackN {
public:
    void Initial();
    bool Push(int32_t op, const QString& s);
    // The top without removing it; false (and OverFlow) on an empty stack.
    bool Check(int32_t& op, QString& s);
    bool Pop(int32_t& op, QString& s);
    bool OverFlow() const { return FStatus != stsNormal; }
    int Count() const { return static_cast<int>(FList.size()); }

private:
    std::vector<std::pair<int32_t, QString>> FList;
    TSatckStatus FStatus = stsNormal;
};

// Names kept sorted without regard to letter case, each with a number; adding
// a name that is present keeps the first number.
class TMacroNameList {
public:
    bool Add(const QString& name, int32_t value);
    int IndexOf(const QString& name) const;
    bool Contains(const QString& name) const { return IndexOf(name) >= 0; }
    int Count() const { return static_cast<int>(FItems.size()); }
    const QString& Name(int i) const { return FItems[static_cast<size_t>(i)].first; }
    int32_t Value(int i) const { return FItems[static_cast<size_t>(i)].second; }
    void Clear() { FItems.clear(); }

private:
    std::vector<std::pair<QString, int32_t>> FItems;
};

// Header text of a compiled macro file.
extern const char* const MacroFileHeader;

class TMacroFile {
public:
    TMacroFile();
    ~TMacroFile();
    TMacroFile(const TMacroFile&) = delete;
    TMacroFile& operator=(const TMacroFile&) = delete;

    // Compiles the lines into this object (previous content dropped); returns ErrorNum.
    int32_t AnsysMacro(const QStringList& lines);
    // Reads a source file in the ANSI code page and compiles it; 10 when it cannot be read.
    int32_t LoadFromSourceFile(const QString& fileName);

    void SaveToStream(TStream& stream) const;
    // Raises EInOutError "宏文件类型错误" for a wrong header and the stream's
    // error for a damaged one; on any failure the file is left empty.
    void LoadFromStream(TStream& stream);
    // False when the file could not be written.
    bool SaveToFile(const QString& fileName) const;
    // False (the file left empty, LoadError telling why) when the file is
    // missing, unreadable or damaged.
    bool LoadFromFile(const QString& fileName);

    void AssignFrom(const TMacroFile& other);
    // The other file's entries and instructions after this file's, its jump targets shifted.
    void Append(const TMacroFile& other);
    // Entry instruction of a function; 0 when unknown.
    int32_t GetFuncEnter(const QString& name) const;
    void Clear();

    const QString& Libdir() const { return FLibdir; }
    void SetLibdir(const QString& dir);
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& name) { FFileName = name; }
    // The file it was loaded from as found (a library's, for its error
    // messages); empty for lines compiled in memory. Not saved.
    const QString& Path() const { return FPath; }
    void SetPath(const QString& path) { FPath = path; }
    TMacroLines& Macro() { return FMacro; }
    const TMacroLines& Macro() const { return FMacro; }
    const TMacroNameList& FuncEnter() const { return FFuncEnter; }
    const TMacroNameList& FuncName() const { return FFuncName; }
    int32_t ErrorNum() const { return FErrorNum; }
    int32_t ErrorLineNum() const { return FErrLineNum; }
    // What the error number alone does not say (the block left open, a
    // string the code page could not read); empty when nothing more.
    const QString& ErrorDetail() const { return FErrorDetail; }
    // An error inside a library named by USES lies in that library: its file
    // as found and its line there (ErrorLineNum stays the USES line); empty
    // and 0 for an error in this file's own lines.
    const QString& ErrorSource() const { return FErrorSource; }
    int32_t ErrorSourceLine() const { return FErrorSourceLine; }
    // Where the error lies: the library's file and line, else fileName and ErrorLineNum.
    QString ErrorFile(const QString& fileName) const { return FErrorSource.isEmpty() ? fileName : FErrorSource; }
    int32_t ErrorFileLine() const { return FErrorSource.isEmpty() ? FErrLineNum : FErrorSourceLine; }
    // The same as "file(line)".
    QString ErrorPlace(const QString& fileName) const;
    const QString& LoadError() const { return FLoadError; }

private:
    // A string literal of the line holds a byte the code page could not read.
    bool UnreadableString(const QString& line);
    int32_t CompileLine(int lineNo);
    int32_t Emit(int32_t cmd, int32_t int1, const QString& s1 = {}, const QString& s2 = {});
    int32_t Next() const { return static_cast<int32_t>(FMacro.size()) + 1; }
    bool EndOfLine();
    bool ReadExpr(QString& text);
    int32_t BlockError(const QString& tag) const;
    int32_t InnermostBlockError();
    void SetBreakTargets(int32_t loopEnd, int32_t target);
    int32_t CompileIfTest(const char* tag);
    int32_t CompileAssign(const QString& name);
    int32_t CompileElementAssign(const QString& name);
    int32_t CompileFor();
    int32_t CompileFunction();
    int32_t CompileDim();
    int32_t CompileUses();

    TStackN IPStack;
    TMacroLines FMacro;
    TMacroNameList FFuncEnter;
    TMacroNameList FFuncName;
    QString FLibdir;
    QString FFileName;
    QString FPath;
    int32_t FErrLineNum = 0;
    int32_t FErrorNum = 0;
    QString FErrorDetail;
    QString FErrorSource;
    int32_t FErrorSourceLine = 0;
    QString FLoadError;
    TParser WordPharser;
    int FLineNo = 0;
    // Libraries being compiled up the USES chain, upper case, so a cycle ends.
    QStringList* FUsesChain = nullptr;
};

// The text of a macro error number ("16: UnKnown" for one outside the table).
QString MacroErrorText(int32_t n);

// The file name in the folder, found without regard to letter case (exact
// spelling first); empty when the folder is empty or holds no such file.
QString MacroFindFile(const QString& folder, const QString& fileName);
