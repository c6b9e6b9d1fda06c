// Column totals of a report while it is paginated: page subtotals, running
// subtotals up to the end of each page and grand totals, numeric or fixed
// texts, handed out as the strings of the total lines.
#pragma once

#include "NumberText.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace Pcell {

enum TTotalType { tttText, tttDouble };

// One total column; sou is the index of the line's string it reads and writes.
struct TTotalRec {
    TTotalType tp = tttText;
    int col = 0;
    int sou = 0;
    double val = 0;
    double val2 = 0;
    int dec = 0;
    QString txt;
    QString pgtxt;
    QString pgtxt2;
};

}  // namespace Pcell

// A sum of line values kept in decimal, in units of 10^-9: a value given as
// the text its column prints counts as written (digits, a point, up to nine
// decimals), any other as the shortest decimal text of its double. Doubles
// alone lose the last digits of totals from about 10^13 on (and a printed
// item of 17 digits is no double at all); these add what was printed. A value
// it cannot hold (not finite, 10^26 and up) leaves the sum to the doubles.
class TDecimalSum {
public:
    void Add(double v);
    // The value of text when it is a plain decimal whose double is v; else v's.
    void Set(const QString& text, double v);
    // The amount as written, all its decimals up to nine.
    void Set(const NumberText::TNumber& n);
    void Add(const TDecimalSum& o);
    void Clear() { *this = TDecimalSum(); }
    // A sum with an item nobody can read as a number: no figure is right.
    void SetUnknown() { FUnknown = true; }
    bool Unknown() const { return FUnknown; }
    // The kind of amount added (bit kind: an index into its column's kinds)
    // and its currency sign; sums keep every kind and sign they hold.
    void SetKind(int kind, QChar currency);
    uint32_t Kinds() const { return FKinds; }
    // Bit 0: an amount without a sign; bit 1 "¥", bit 2 "￥".
    uint8_t Signs() const { return FSigns; }
    // The sum formatted with dec decimals as the total lines print it; empty for 0.
    // False when the sum is not exact or dec lies outside 0..9.
    bool Format(int dec, QString& text) const;
private:
    __int128 FUnits = 0;
    bool FExact = true;
    bool FUnknown = false;
    uint8_t FSigns = 0;
    uint32_t FKinds = 0;
};

// The sums of one page (or the values of the current line) and the running
// totals at the page's end, one entry per total column.
class TSubTotalRec {
public:
    explicit TSubTotalRec(int Size)
        : FData(size_t(std::max(Size, 0))), FTotalData(size_t(std::max(Size, 0))),
          FDecData(size_t(std::max(Size, 0))), FDecTotalData(size_t(std::max(Size, 0)))
    {
    }
    std::vector<double> FData;
    std::vector<double> FTotalData;
    // The same sums in decimal (page sums and running totals at the page's end).
    std::vector<TDecimalSum> FDecData;
    std::vector<TDecimalSum> FDecTotalData;
};

class TTableTotal {
public:
    TTableTotal();
    ~TTableTotal();

    void Clear();
    void AddTotal(int n, int dec);
    void AddTotalText(int n, const QString& txt, const QString& pgtxt, const QString& pgtxt2);
    Pcell::TTotalRec* GetTotalCols(int n);
    int ColCount() const { return int(FTotal.size()); }
    bool GetHaveTotal() const { return ColCount() > 0; }
    bool HaveTotal() const { return GetHaveTotal(); }
    bool HaveSubTotal() const { return FHaveSubTotal; }
    void SetHaveSubTotal(bool v) { FHaveSubTotal = v; }
    bool HaveSubTotal2() const { return FHaveSubTotal2; }
    void SetHaveSubTotal2(bool v) { FHaveSubTotal2 = v; }

    void Initial();
    void NewPage();
    // The current line's value of every numeric column from its string, read
    // as the workbook reads an amount (blank, a dash alone or outside the
    // line: 0). A text that is no number makes the totals it goes into
    // unknown, and so does a sum of amounts of more than one kind (a rate
    // among plain amounts, two units); item names the line in Unread().
    void SetCurLineStrings(const QStringList& ss, int item = 0);
    // text: the value as its column prints it, read as SetCurLineStrings reads
    // it; without text the value is v.
    void SetCurLineData(int col, double v, const QString& text = QString(), int item = 0);
    void ClearCurLine();
    void ClearSecTotal();
    // Raises "Can not add line on empty page" before the first page.
    void AddLine();
    void GetTotalStrings(QStringList& ss);
    // sub: the running subtotal line instead of the page's own sums.
    void GetSubTotalStrings(int PageNum, QStringList& ss, bool sub);

    int PageRecordCount() const { return int(FSubTotal.size()); }

    // What a total line prints for a sum an unreadable item went into.
    static QString UnknownText();
    // The items of numeric columns no number could be read from since
    // Initial, and those written in another kind than most of their
    // column's amounts, each item and column once, by item and column.
    struct TUnread {
        int Item = 0;
        int Col = 0;  // sou
        QString Text;
    };
    std::vector<TUnread> Unread() const;
    // The note of the unread items in the programs' words (empty for none);
    // caption names a column by its sou.
    QString UnreadNote(const std::function<QString(int col)>& caption) const;
    const TSubTotalRec* CurLine() const { return FCurLine.get(); }

private:
    enum TLineKind { lkTotal, lkPage, lkRunning };
    void WriteLine(QStringList& ss, TLineKind kind, const TSubTotalRec* page);
    // Column i's value of the current line from the text it prints.
    void ReadCurLine(size_t i, const QString& text, double v, int item);
    // How a column writes its amounts: the total takes the same shape.
    struct TShape {
        bool Grouped = false;
        bool Paren = false;
    };
    std::vector<TShape> FShape;
    std::vector<TUnread> FUnread;
    // The kinds a column's amounts are written in: plain (index 0), each
    // unit, "%" and "‰", each with its items in item order.
    struct TKind {
        QString Suffix;
        std::vector<TUnread> Items;
    };
    static constexpr int MaxKinds = 32;
    std::vector<std::vector<TKind>> FKinds;
    // The kind of amount a suffix writes in column i; -1 when there is no room for another.
    int KindOf(size_t i, QStringView suffix);
    // Whether a sum of these kinds adds amounts of one kind: plain amounts
    // with at most one unit, or one rate alone.
    bool OneKind(size_t i, uint32_t kinds) const;
    // The column's items of other kinds than most of its amounts.
    void Strays(size_t i, std::vector<TUnread>& out) const;

    std::vector<std::unique_ptr<Pcell::TTotalRec>> FTotal;
    std::vector<std::unique_ptr<TSubTotalRec>> FSubTotal;
    std::unique_ptr<TSubTotalRec> FCurLine;
    // The grand and running totals of every column in decimal.
    std::vector<TDecimalSum> FDecTotal, FDecTotal2;
    bool FHaveSubTotal = false;
    bool FHaveSubTotal2 = false;
};
