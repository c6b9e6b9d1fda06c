// The cell-style grid beside QTableView, offscreen at 1280 x 1024: both show
// "row:col" in every cell with the same font and fixed section sizes. Each
// step ends when repaint() returns: a full repaint, one row down, a page
// down, the thumb to the middle, and the row count from empty to N with the
// first frame. The grid also counts the cells one row down draws.
#include "AdvDrawGrid.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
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
