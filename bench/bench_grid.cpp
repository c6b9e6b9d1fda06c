// The cell-style grid beside QTableView, offscreen at 1280 x 1024: both show
// "row:col" in every cell with the same font and fixed section sizes. Each
// step ends when repaint() returns: a full repaint, one row down, a page
// down, the thumb to the middle, and the row count from empty to N with the
// first frame. The grid also counts the cells one row down draws.
#include "AdvDrawGrid.h"
#include "AdvStrtbl.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int Cols = 20;
constexpr int Width = 1280, Height = 1024;

class TTextModel : public QAbstractTableModel {
public:
    int Rows = 0;
    int rowCount(const QModelIndex& = QModelIndex()) const override { return Rows; }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return Cols; }
    QVariant data(const QModelIndex& i, int role) const override
    {
        if (role != Qt::DisplayRole)
            return QVariant();
        return QStringLiteral("%1:%2").arg(i.row()).arg(i.column());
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
    explicit TGridSide(int rows)
    {
        Grid.SetColCount(Cols);
        Grid.SetRowCount(rows);
        Grid.OnDrawCell = [this](TDrawGrid* g, int c, int r, const Types::TRect& rect, TGridDrawState) {
            ++Drawn;
            g->Canvas().Brush().Style = bsClear;
            g->Canvas().TextRect(rect, rect.Left + 2, rect.Top + 2, QStringLiteral("%1:%2").arg(r).arg(c));
        };
        Grid.resize(Width, Height);
        Grid.show();
        QApplication::processEvents();
        Grid.Repaint();
    }
};

struct TViewSide {
    TTextModel Model;
    QTableView View;
    explicit TViewSide(int rows, const QFont& font)
    {
        Model.Rows = rows;
        View.setModel(&Model);
        View.setFont(font);
        View.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        View.verticalHeader()->setDefaultSectionSize(24);
        View.horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        View.horizontalHeader()->setDefaultSectionSize(64);
        View.resize(Width, Height);
        View.show();
        QApplication::processEvents();
        View.viewport()->repaint();
    }
    QScrollBar* Bar() { return View.verticalScrollBar(); }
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
            s.View.viewport()->update();
            s.Paint();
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
            s.Model.SetRows(rows);
            s.Paint();
            break;
        }
    }
}

void Args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"rows", "step"});
    for (int rows : {50000, 1000000})
        for (int step = stFull; step <= stCount; ++step)
            b->Args({rows, step});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Grid)->Apply(Args);
BENCHMARK(TableView)->Apply(Args);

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

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
