#include "TableTotal.h"

#include "SysFuns.h"
#include "SysUtils.h"

TTableTotal::TTableTotal() = default;
TTableTotal::~TTableTotal() = default;

void TTableTotal::Clear()
{
    FTotal.clear();
    FSubTotal.clear();
    FCurLine.reset();
    FHaveSubTotal = FHaveSubTotal2 = false;
}

void TTableTotal::AddTotal(int n, int dec)
{
    auto r = std::make_unique<Pcell::TTotalRec>();
    r->tp = Pcell::tttDouble;
    r->sou = n;
    r->dec = dec;
    FTotal.push_back(std::move(r));
}

void TTableTotal::AddTotalText(int n, const QString& txt, const QString& pgtxt, const QString& pgtxt2)
{
    auto r = std::make_unique<Pcell::TTotalRec>();
    r->tp = Pcell::tttText;
    r->sou = n;
    r->txt = txt;
    r->pgtxt = pgtxt;
    r->pgtxt2 = pgtxt2;
    FTotal.push_back(std::move(r));
}

Pcell::TTotalRec* TTableTotal::GetTotalCols(int n) { return n >= 0 && n < ColCount() ? FTotal[size_t(n)].get() : nullptr; }

void TTableTotal::Initial()
{
    FCurLine = std::make_unique<TSubTotalRec>(ColCount());
    FSubTotal.clear();
    for (auto& t : FTotal)
        t->val = t->val2 = 0;
}

void TTableTotal::NewPage() { FSubTotal.push_back(std::make_unique<TSubTotalRec>(ColCount())); }

void TTableTotal::SetCurLineStrings(const QStringList& ss)
{
    if (!FCurLine)
        return;
    for (int i = 0; i < ColCount() && size_t(i) < FCurLine->FData.size(); ++i) {
        const Pcell::TTotalRec& t = *FTotal[size_t(i)];
        if (t.tp != Pcell::tttDouble)
            continue;
        FCurLine->FData[size_t(i)] = t.sou >= 0 && t.sou < ss.size() ? SafeStrToFloat(ss.at(t.sou)) : 0;
    }
}

void TTableTotal::SetCurLineData(int col, double v)
{
    if (!FCurLine)
        return;
    for (int i = 0; i < ColCount() && size_t(i) < FCurLine->FData.size(); ++i) {
        const Pcell::TTotalRec& t = *FTotal[size_t(i)];
        if (t.tp == Pcell::tttDouble && t.sou == col) {
            FCurLine->FData[size_t(i)] = v;
            return;
        }
    }
}

void TTableTotal::ClearCurLine()
{
    if (FCurLine)
        std::fill(FCurLine->FData.begin(), FCurLine->FData.end(), 0.0);
}

void TTableTotal::ClearSecTotal()
{
    for (auto& t : FTotal)
        t->val2 = 0;
}

void TTableTotal::AddLine()
{
    if (FSubTotal.empty())
        throw Exception(QStringLiteral("Can not add line on empty page"));
    TSubTotalRec& page = *FSubTotal.back();
    for (int i = 0; i < ColCount(); ++i) {
        Pcell::TTotalRec& t = *FTotal[size_t(i)];
        if (t.tp != Pcell::tttDouble)
            continue;
        const double v = FCurLine && size_t(i) < FCurLine->FData.size() ? FCurLine->FData[size_t(i)] : 0;
        if (size_t(i) >= page.FData.size())
            continue;
        page.FData[size_t(i)] += v;
        t.val += v;
        t.val2 += v;
        page.FTotalData[size_t(i)] = t.val2;
    }
}

void TTableTotal::WriteLine(QStringList& ss, TLineKind kind, const TSubTotalRec* page)
{
    for (QString& s : ss)
        s.clear();
    if (kind != lkTotal && !page)
        return;
    const Pcell::TTotalRec* lastText = nullptr;
    for (int i = 0; i < ColCount(); ++i) {
        const Pcell::TTotalRec& t = *FTotal[size_t(i)];
        // A column outside the line has nowhere to go.
        const bool inLine = t.sou >= 0 && t.sou < ss.size();
        if (t.tp == Pcell::tttDouble) {
            double v = t.val;
            if (kind != lkTotal) {
                const std::vector<double>& src = kind == lkPage ? page->FData : page->FTotalData;
                v = size_t(i) < src.size() ? src[size_t(i)] : 0;
            }
            if (inLine)
                ss[t.sou] = FormatFloatBlankZero(v, 15, t.dec);
        } else {
            if (inLine)
                ss[t.sou] = kind == lkTotal ? t.txt : kind == lkPage ? t.pgtxt : t.pgtxt2;
            lastText = &t;
        }
    }
    if (!lastText || lastText->sou < 0 || lastText->sou >= ss.size())
        return;
    const QString text = kind == lkTotal ? lastText->txt : kind == lkPage ? lastText->pgtxt : lastText->pgtxt2;
    // A caption spread over several columns: one "|" per string of the line.
    if (text.count(QLatin1Char('|')) != ss.size())
        return;
    const QStringList pieces = text.split(QLatin1Char('|'));
    for (int i = 0; i < ss.size(); ++i) {
        if (!pieces.at(i).isEmpty() || i == lastText->sou)
            ss[i] = pieces.at(i);
    }
}

void TTableTotal::GetTotalStrings(QStringList& ss) { WriteLine(ss, lkTotal, nullptr); }

void TTableTotal::GetSubTotalStrings(int PageNum, QStringList& ss, bool sub)
{
    const TSubTotalRec* page = PageNum >= 1 && PageNum <= PageRecordCount() ? FSubTotal[size_t(PageNum - 1)].get() : nullptr;
    WriteLine(ss, sub ? lkRunning : lkPage, page);
}
