// The tokenizer of the expression and macro language: splits one text into
// keywords, operators, names, numbers, string literals and comments. Drive it
// by setting Buf and calling GetWord until it returns wtNone.
#pragma once

#include <QString>
#include <cstdint>

enum TWordType : int {
    wtNone = 0,     // end of the text
    wtUnKnown = 1,  // a character that starts no word; an unterminated string literal
    wtKeyWord = 2,  // a keyword of the table, also ":="
    wtFunName = 3,  // a name followed by "("
    wtAryName = 4,  // a name followed by "["
    wtVarName = 5,  // any other name
    wtFloat = 6,    // a number
    wtInteger = 7,
    wtString = 8,   // a closed string literal
    wtBoolean = 9,
    wtOption = 10,  // an operator or operator word
    wtValue = 11,
    wtRem = 12,     // a comment
};

class TParser {
public:
    TParser() = default;
    explicit TParser(const QString& text) { SetBuf(text); }

    // Sets the text and starts at its beginning.
    void SetBuf(const QString& text);
    // Index of the current position in the text.
    int Position() const { return pWord; }
    void SetPosition(int pos) { pWord = pos; }

    // Reads the next word; its kind also stays in FType.
    TWordType GetWord();
    // Goes back to where the last GetWord started, so the same word is read again.
    void ReWord() { pWord = pWordOld; }
    // Makes s the next text read, followed by the unread rest of the current text.
    void InsertMacro(const QString& s);

    QString AsString() const;
    // As AsString, but a string literal in its quoted source form.
    QString AsStringEx() const;
    double AsFloat() const;
    int32_t AsInteger() const;
    bool AsBoolean() const;
    uint16_t AsWord() const { return OpType; }

    // The keyword numbered n + 2 for n in 0..25, else empty.
    static QString KeyName(int n);
    // The operator table text for n in 1..27, else empty.
    static QString OptionName(int n);

    int pWord = 0;          // current position
    int pWordOld = 0;       // position before the last word
    QString FBuffer;        // the text being read
    QString FPar;           // text of the current word
    uint16_t OpType = 0;    // keyword or operator number of the current word
    bool FBool = false;     // cleared at every word
    TWordType FType = wtNone;
    QChar FChar;            // first character of the current word

private:
    // The character at i; 0 past the end, as at the end of a zero-terminated text.
    char16_t At(int i) const { return i < FBuffer.size() ? FBuffer.at(i).unicode() : 0; }
    void SkipBlanks();
};
