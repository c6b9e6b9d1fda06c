// The cell-style grid beside QTableView, offscreen at 1280 x 1024: both show
// "row:col" in every cell with the same font and fixed section sizes; the
// grid's fixed row and column are the view's headers, with the same texts.
// Each step ends when repaint() returns: a full repaint of the whole widget
// (headers, cells and scroll bars on both sides), one row down, a page down,
// the thumb to the middle, and the row count from empty to N with the first
// frame. The grid also counts the cells one row down draws. Before anything
// is timed, both sides are checked to paint the same texts at both sizes (a
// difference gives exit code 1); the full repaint is also timed in turns
// (A B A B ...), the ratio of its median times printed last with the machine's load.
// RecordTableCells: a screen of cells (50 rows x 20 columns, mid-list) read
// through GetDisplayData of a record table of 100,000 records, from the
// table's own list and from a caller's list; both clocks hold the reads only.
#include "AdvDrawGrid.h"
#include "AdvStrtbl.h"
#include "StrTableN.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>
#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int Cols = 20;  // the grid's, its fixed column included
constexpr int Width = 1280, Height = 1024;

class TTextModel : public QAbstractTableModel {
public:
    int Rows = 0;
    int rowCount(const QModelIndex& = QModelIndex()) const override { return Rows; }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return Cols - 1; }
    // The grid's texts: its fixed row 0 and column 0 are the headers here.
    QVariant data(const QModelIndex& i, int role) const override
    {
        if (role != Qt::DisplayRole)
            return QVariant();
        return QStringLiteral("%1:%2").arg(i.row() + 1).arg(i.column() + 1);
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (role != Qt::DisplayRole)
            return QVariant();
        return o == Qt::Horizontal ? QStringLiteral("0:%1").arg(section + 1) : QStringLiteral("%1:0").arg(section + 1);
    }
    void SetRows(int n)
    {
        beginResetModel();
        Rows = n;
        endResetModel();
    }
};

struct TGridSide {
    TAdvDrawGrid Grid;
    int Drawn = 0;
    std::vector<QString>* Texts = nullptr;  // the texts drawn, when set
    explicit TGridSide(int rows)
    {
        Grid.SetColCount(Cols);
        Grid.SetRowCount(rows);
        Grid.OnDrawCell = [this](TDrawGrid* g, int c, int r, const Types::TRect& rect, TGridDrawState) {
            ++Drawn;
            if (r == 0 && c == 0)
                return;  // the view's corner has no text either
            const QString text = QStringLiteral("%1:%2").arg(r).arg(c);
            if (Texts)
                Texts->push_back(text);
            g->Canvas().Brush().Style = bsClear;
            g->Canvas().TextRect(rect, rect.Left + 2, rect.Top + 2, text);
        };
        Grid.resize(Width, Height);
        Grid.show();
        QApplication::processEvents();
        Grid.Repaint();
    }
};

// The view's own kind of delegate, noting the texts it paints when asked.
class TNotingDelegate : public QStyledItemDelegate {
public:
    std::vector<QString>* Texts = nullptr;
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override
    {
        if (Texts)
            Texts->push_back(i.data().toString());
        QStyledItemDelegate::paint(p, o, i);
    }
};

struct TViewSide {
    TTextModel Model;
    QTableView View;
    TNotingDelegate Delegate;
    // Sections as wide and high as the grid's cells with their line (64 + 1
    // by 24 + 1); the headers as wide and high as its fixed column and row.
    explicit TViewSide(int rows, const QFont& font)
    {
        Model.Rows = std::max(0, rows - 1);
        View.setModel(&Model);
        View.setItemDelegate(&Delegate);
        View.setFont(font);
        View.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        View.verticalHeader()->setDefaultSectionSize(25);
        View.verticalHeader()->setFixedWidth(65);
        View.horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        View.horizontalHeader()->setDefaultSectionSize(65);
        View.horizontalHeader()->setFixedHeight(25);
        View.resize(Width, Height);
        View.show();
        QApplication::processEvents();
        View.viewport()->repaint();
    }
    QScrollBar* Bar() { return View.verticalScrollBar(); }
    // The whole widget: the cells and header viewports are child widgets that
    // a repaint of the view alone leaves as they are; one repaint paints all.
    void PaintWhole()
    {
        View.viewport()->update();
        View.horizontalHeader()->viewport()->update();
        View.verticalHeader()->viewport()->update();
        View.repaint();
    }
    void Paint() { View.viewport()->repaint(); }
};

QFont GridFont()
{
    TFont f;
    return f.Handle();
}

enum TStep { stFull, stRowDown, stPageDown, stThumb, stCount };

void Grid(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const auto step = TStep(state.range(1));
    TGridSide s(step == stCount ? 2 : rows);
    long drawnRowDown = -1;
    for (auto _ : state) {
        switch (step) {
        case stFull:
            s.Grid.Repaint();
            break;
        case stRowDown:
            if (s.Grid.TopRow() + 60 >= rows)
                s.Grid.SetTopRow(1);
            s.Drawn = 0;
            s.Grid.SetTopRow(s.Grid.TopRow() + 1);
            s.Grid.repaint();
            drawnRowDown = s.Drawn;
            break;
        case stPageDown:
            if (s.Grid.TopRow() + 200 >= rows)
                s.Grid.SetTopRow(1);
            s.Grid.HandleScrollBar(sbVertical, SB_PAGEDOWN, 0, false);
            s.Grid.repaint();
            break;
        case stThumb:
            s.Grid.HandleScrollBar(sbVertical, SB_THUMBPOSITION, s.Grid.VertScrollBar()->value() == 64 ? 0 : 64, false);
            s.Grid.repaint();
            break;
        case stCount:
            state.PauseTiming();
            s.Grid.SetRowCount(2);
            s.Grid.repaint();
            state.ResumeTiming();
            s.Grid.SetRowCount(rows);
            s.Grid.repaint();
            break;
        }
    }
    if (drawnRowDown >= 0)
        state.counters["cells_drawn"] = double(drawnRowDown);
}

void TableView(benchmark::State& state)
{
    const int rows = int(state.range(0));
    const auto step = TStep(state.range(1));
    TViewSide s(step == stCount ? 0 : rows, GridFont());
    for (auto _ : state) {
        switch (step) {
        case stFull:
            s.PaintWhole();
            break;
        case stRowDown:
            if (s.Bar()->value() + 60 >= s.Bar()->maximum())
                s.Bar()->setValue(0);
            s.Bar()->setValue(s.Bar()->value() + 1);
            s.Paint();
            break;
        case stPageDown:
            if (s.Bar()->value() + 200 >= s.Bar()->maximum())
                s.Bar()->setValue(0);
            s.Bar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
            s.Paint();
            break;
        case stThumb:
            s.Bar()->setValue(s.Bar()->value() == s.Bar()->maximum() / 2 ? 0 : s.Bar()->maximum() / 2);
            s.Paint();
            break;
        case stCount:
            state.PauseTiming();
            s.Model.SetRows(0);
            s.Paint();
            state.ResumeTiming();
            s.Model.SetRows(rows - 1);
            s.Paint();
            break;
        }
    }
}

// The row counts (a small run: 2,000).
std::vector<int> RowCounts() { return sidebyside::Small() ? std::vector<int>{2000} : std::vector<int>{50000, 1000000}; }

void Args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"rows", "step"});
    for (int rows : RowCounts())
        for (int step = stFull; step <= stCount; ++step)
            b->Args({rows, step});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Grid)->Apply(Args);
BENCHMARK(TableView)->Apply(Args);

// The texts the view paints: its cells' (noted by the delegate in one whole
// repaint) and its header sections' (those the viewport's rows and columns
// take).
std::vector<QString> ViewTexts(TViewSide& s)
{
    QTableView& v = s.View;
    std::vector<QString> t;
    s.Delegate.Texts = &t;
    s.PaintWhole();
    s.Delegate.Texts = nullptr;
    auto last = [](int at, int count) { return at < 0 ? count - 1 : at; };
    const int r0 = v.rowAt(0), r1 = last(v.rowAt(v.viewport()->height() - 1), s.Model.Rows);
    const int c0 = v.columnAt(0), c1 = last(v.columnAt(v.viewport()->width() - 1), Cols - 1);
    for (int c = c0; c <= c1; ++c)
        t.push_back(s.Model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    for (int r = r0; r <= r1; ++r)
        t.push_back(s.Model.headerData(r, Qt::Vertical, Qt::DisplayRole).toString());
    std::sort(t.begin(), t.end());
    return t;
}

// A full repaint of each whole widget (headers, cells, scroll bars), five
// a side in each round, the sides in turns; judged by the median of the
// rounds' grid/view (goal: at most 1.0). Both paint the same texts: the
// grid's as its draw-cell event draws them, the view's as its delegate paints
// them, with its header sections.
// Both sides paint the same texts at every size, checked before anything is
// timed; a difference ends the program with exit code 1.
void CheckSameTexts()
{
    for (const int rows : RowCounts()) {
        TGridSide g(rows);
        TViewSide v(rows, GridFont());
        std::vector<QString> drawn;
        g.Texts = &drawn;
        g.Grid.Repaint();
        g.Texts = nullptr;
        std::sort(drawn.begin(), drawn.end());
        std::vector<QString> shown = ViewTexts(v);
        sidebyside::Alter(shown);
        if (drawn != shown || drawn.empty())
            sidebyside::Stop("the grid and the view paint different texts, " + std::to_string(rows) + " rows");
        std::printf("full repaint, %d rows: both sides paint the same %zu texts\n", rows, drawn.size());
    }
}

void BM_FullRepaintBesideTableView(benchmark::State& state)
{
    const int rows = int(state.range(0));
    TGridSide g(rows);
    TViewSide v(rows, GridFont());
    constexpr int Repaints = 5;
    std::vector<double> a, b, r;
    for (auto _ : state) {
        const double grid = sidebyside::Seconds([&] {
            for (int k = 0; k < Repaints; ++k)
                g.Grid.Repaint();
        });
        const double view = sidebyside::Seconds([&] {
            for (int k = 0; k < Repaints; ++k)
                v.PaintWhole();
        });
        a.push_back(grid / Repaints);
        b.push_back(view / Repaints);
        r.push_back(grid / view);
        state.SetIterationTime(grid / Repaints);
    }
    const sidebyside::TResult t{sidebyside::Median(a), sidebyside::Median(b), sidebyside::Median(r), int(r.size())};
    state.counters["grid/view"] = t.Ratio();
    sidebyside::Keep("full repaint of the whole widget, headers in both, " + std::to_string(rows) + " rows", "grid",
                     "QTableView", t, "<= 1.0x");
}

BENCHMARK(BM_FullRepaintBesideTableView)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int rows : RowCounts())
            b->Arg(rows);
    })
    ->UseManualTime()
    ->Iterations(sidebyside::Rounds(21))
    ->Unit(benchmark::kMillisecond);

// A three-level tree of 100,000 records: 100 at depth 1, 10 below each, 99 below each of those.
constexpr int TreeTop = 100, TreeMid = 10, TreeLeaf = 99;

class TBenchTreeRec : public TAdvStrRec {
public:
    QString GetDspValue(int Col) override { return QStringLiteral("%1:%2").arg(row).arg(Col); }
};

class TBenchTree : public TAdvStrtbl {
public:
    TBenchTree()
    {
        for (int c = 0; c < 4; ++c)
            AddField(12, QStringLiteral("F%1").arg(c), QString(), tdaLeft);
        SetExpandCol(0);
    }
    TStrRec* NewRecord() override { return new TBenchTreeRec(); }
};

enum TTreeStep { tsPaintLast, tsLevels, tsSelectAll };

void TreeTable(benchmark::State& state)
{
    const auto step = TTreeStep(state.range(0));
    QWidget host;
    host.resize(Width, Height);
    TBenchTree t;
    for (int a = 0; a < TreeTop; ++a) {
        TStrRec* r = t.NewRecord();
        r->deep = 1;
        t.recs().Add(r);
        for (int b = 0; b < TreeMid; ++b) {
            r = t.NewRecord();
            r->deep = 2;
            t.recs().Add(r);
            for (int c = 0; c < TreeLeaf; ++c) {
                r = t.NewRecord();
                r->deep = 3;
                t.recs().Add(r);
            }
        }
    }
    t.ResetRowCache();
    t.ReSetLineNum();
    t.DockToWindow(&host, true);
    host.show();
    QApplication::processEvents();
    TDrawGrid* g = t.ShowGrid();
    g->SetRowCount(t.RowCount() + 1);
    for (auto _ : state) {
        switch (step) {
        case tsPaintLast:
            g->SetTopRow(std::max(1, t.RowCount() - 40));
            g->repaint();
            break;
        case tsLevels:
            t.ShowLevel(99);
            t.ShowLevel(1);
            break;
        case tsSelectAll:
            t.SelectAll();
            break;
        }
    }
    state.counters["records"] = double(t.RecCount());
}

void TreeView(benchmark::State& state)
{
    const auto step = TTreeStep(state.range(0));
    QStandardItemModel model;
    model.setColumnCount(4);
    auto rowOf = [](int n) {
        QList<QStandardItem*> items;
        for (int c = 0; c < 4; ++c)
            items << new QStandardItem(QStringLiteral("%1:%2").arg(n).arg(c));
        return items;
    };
    for (int a = 0; a < TreeTop; ++a) {
        QList<QStandardItem*> top = rowOf(a + 1);
        for (int b = 0; b < TreeMid; ++b) {
            QList<QStandardItem*> mid = rowOf(b + 1);
            for (int c = 0; c < TreeLeaf; ++c)
                mid.front()->appendRow(rowOf(c + 1));
            top.front()->appendRow(mid);
        }
        model.appendRow(top);
    }
    QTreeView view;
    view.setModel(&model);
    view.setUniformRowHeights(true);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.resize(Width, Height);
    view.expandAll();
    view.show();
    QApplication::processEvents();
    for (auto _ : state) {
        switch (step) {
        case tsPaintLast:
            view.scrollToBottom();
            view.viewport()->repaint();
            break;
        case tsLevels:
            view.expandAll();
            view.collapseAll();
            break;
        case tsSelectAll:
            view.selectAll();
            break;
        }
    }
}

void TreeArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"step"});
    for (int step = tsPaintLast; step <= tsSelectAll; ++step)
        b->Args({step});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(TreeTable)->Apply(TreeArgs);
BENCHMARK(TreeView)->Apply(TreeArgs);

// The same records in the table's own list (0) or in a caller's (1).
void RecordTableCells(benchmark::State& state)
{
    constexpr int Records = 100000, ScreenRows = 50, ScreenCols = 20;
    TStrTableN t;
    for (int c = 0; c < ScreenCols; ++c)
        t.AddField(10, QStringLiteral("F%1").arg(c), QStringLiteral("F%1").arg(c), tdaLeft);
    TNorDataList callers;
    TDataList& list = state.range(0) ? static_cast<TDataList&>(callers) : t.recs();
    for (int i = 0; i < Records; ++i)
        list.Add(new TStrRec);
    if (state.range(0))
        t.Setrecs(&callers);
    else
        t.ResetRowCache();
    const int first = t.TitleRows() + Records / 2;
    if (t.GetRowCount() < first + ScreenRows || t.GetDisplayData(first, 1).isEmpty()) {
        state.SkipWithError("the table does not show its records");
        return;
    }
    qsizetype chars = 0;
    for (auto _ : state)
        for (int r = first; r < first + ScreenRows; ++r)
            for (int c = 0; c < ScreenCols; ++c)
                chars += t.GetDisplayData(r, c).size();
    benchmark::DoNotOptimize(chars);
    state.SetItemsProcessed(state.iterations() * ScreenRows * ScreenCols);
    state.SetLabel(state.range(0) ? "caller's list" : "own list");
}
BENCHMARK(RecordTableCells)->ArgName("callers")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    CheckSameTexts();
    return sidebyside::Main(argc, argv);
}
