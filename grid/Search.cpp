/*
 * Searches a grid table page for a text and moves the grid to the next cell that contains it. A
 * click on the search button puts the text at the head of the history, copies the grid's size and
 * the chosen options into members, and builds the pattern. Walk then visits cells from the table's
 * current position and asks CellMatches about each, leaving the hit in FFoundRow and FFoundCol.
 * Those members are valid for one step only, so Walk and CellMatches rely on the click handler
 * having set them and on FTable being set. The history passes from one dialog to the next through
 * the settings.
 */
#include "Search.h"

#include "Gridtbl.h"
#include "Prompt.h"
#include "SysFuns.h"
#include "SysIni.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace {
const QString kHistorySection = QStringLiteral("History\\Search");
QString HistoryKey(int i) { return QStringLiteral("TJ") + QString::number(i); }
} // namespace

TSearchDlg::TSearchDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("搜索"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    setFixedSize(413, 125);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto label = [this](const QString& text, const char* name, const QRect& r) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(r);
        return l;
    };
    auto list = [this](const char* name, const QStringList& items, const QRect& r) {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(name));
        c->addItems(items);
        c->setGeometry(r);
        return c;
    };
    Label1 = label(QStringLiteral("查找内容(&N)"), "Label1", QRect(8, 12, 84, 20));
    Edit1 = new QComboBox(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setEditable(true);
    Edit1->setCompleter(nullptr);
    // Enter must not add the typed text by itself; BitBtn1Click keeps the order of the list.
    Edit1->setInsertPolicy(QComboBox::NoInsert);
    Edit1->setGeometry(96, 10, 289, 22);
    Label1->setBuddy(Edit1);
    Label2 = label(QStringLiteral("搜索方式"), "Label2", QRect(8, 44, 56, 20));
    SchType = list("SchType", {QStringLiteral("按行"), QStringLiteral("按列")}, QRect(66, 42, 70, 22));
    Label3 = label(QStringLiteral("搜索内容"), "Label3", QRect(146, 44, 56, 20));
    CBContext = list("CBContext", {QStringLiteral("值"), QStringLiteral("公式")}, QRect(204, 42, 70, 22));
    CBCase = new QCheckBox(QStringLiteral("忽略大小写"), this);
    CBCase->setObjectName(QStringLiteral("CBCase"));
    CBCase->setGeometry(286, 44, 110, 20);
    RBUp = new QRadioButton(QStringLiteral("向上"), this);
    RBUp->setObjectName(QStringLiteral("RBUp"));
    RBUp->setGeometry(8, 84, 56, 20);
    RBDown = new QRadioButton(QStringLiteral("向下"), this);
    RBDown->setObjectName(QStringLiteral("RBDown"));
    RBDown->setGeometry(66, 84, 56, 20);
    // The three radio buttons share one parent, so Qt lets just one of them be checked.
    RBDown->setChecked(true);
    RadioButton1 = new QRadioButton(QStringLiteral("全部"), this);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton1->setGeometry(124, 84, 56, 20);
    BitBtn1 = new QPushButton(QStringLiteral("找下一个"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(232, 82, 80, 25);
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("关闭"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(320, 82, 80, 25);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    // The history, newest first; reading stops at the first empty key.
    for (int i = 0; i < kHistoryRead; ++i) {
        const QString t = RegSysIni().ReadString(kHistorySection, HistoryKey(i), QString());
        if (t.isEmpty())
            break;
        Edit1->addItem(t);
    }
    // Adding the first item selected it; this leaves the edit line empty when the dialog opens.
    Edit1->setCurrentIndex(-1);
    Edit1->setFocus();
}

// Edit1 is still alive here, as child widgets are destroyed only after this body has run.
TSearchDlg::~TSearchDlg()
{
    // Every text is written back, also those past the ones read next time.
    for (int i = 0; i < Edit1->count(); ++i)
        RegSysIni().WriteString(kHistorySection, HistoryKey(i), Edit1->itemText(i));
}

// FPattern is already in upper case when case is ignored, so the cell text must be folded the same
// way.
bool TSearchDlg::CellMatches(int row, int col)
{
    QString text = FValueMode ? FTable->GetDisplayData(row, col) : FTable->GetOrgData(row, col);
    if (!FCaseSensitive)
        text = text.toUpper();
    return MatchLikePattern(text, FPattern);
}

// Looks at the cells after the current one in row order, or before it when going backwards; the
// current cell itself is left out. Row 0 is never visited. The way of searching changes only the
// order in which these cells are tried, and the first match ends the walk.
bool TSearchDlg::Walk(bool forward)
{
    const int r0 = FTable->CurRow(), c0 = FTable->CurCol();
    auto hit = [this](int r, int c) {
        if (!CellMatches(r, c))
            return false;
        FFoundRow = r;
        FFoundCol = c;
        return true;
    };
    const bool byRows = SchType->currentIndex() != 1;
    if (forward && byRows) {
        // Only the first row starts beside the current cell: from row 2, column 3 the walk begins
        // at column 4, and row 3 begins again at column 0. A current row below 1 starts at row 1,
        // column 0.
        for (int r = std::max(r0, 1), c = r0 >= 1 ? c0 + 1 : 0; r <= R - 1; ++r, c = 0)
            for (; c <= C - 1; ++c)
                if (hit(r, c))
                    return true;
    } else if (forward) {
        // The same cells, column by column. From row 3, column 2, columns 0 to 2 begin at row 4
        // and the later ones at row 3.
        for (int c = 0; c <= C - 1; ++c)
            for (int r = std::max(c <= c0 ? r0 + 1 : r0, 1); r <= R - 1; ++r)
                if (hit(r, c))
                    return true;
    } else if (byRows) {
        for (int r = std::min(r0, R - 1), c = r0 <= R - 1 ? c0 - 1 : C - 1; r >= 1; --r, c = C - 1)
            for (; c >= 0; --c)
                if (hit(r, c))
                    return true;
    } else {
        // The mirror image: from row 3, column 2, columns from 2 upwards begin at row 2 and the
        // lower ones at row 3.
        for (int c = C - 1; c >= 0; --c)
            for (int r = std::min(c >= c0 ? r0 - 1 : r0, R - 1); r >= 1; --r)
                if (hit(r, c))
                    return true;
    }
    return false;
}

bool TSearchDlg::SearchForward() { return Walk(true); }

bool TSearchDlg::SearchBackward() { return Walk(false); }

void TSearchDlg::BitBtn1Click()
{
    const QString t = Edit1->currentText();
    const int at = Edit1->findText(t, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A repeated text moves to the front instead of appearing twice: searching c in a, b, c gives
    // c, a, b. The text was copied first because removing the selected item changes the edit line.
    if (at != 0) {
        if (at > 0)
            Edit1->removeItem(at);
        Edit1->insertItem(0, t);
        Edit1->setCurrentIndex(0);
    }
    TDrawGrid* g = FTable ? FTable->ShowGrid() : nullptr;
    if (!g)
        return;
    R = g->RowCount();
    C = g->ColCount();
    FValueMode = CBContext->currentIndex() != 1;
    FCaseSensitive = !CBCase->isChecked();
    const QString key = FCaseSensitive ? TrimStr(t) : TrimStr(t).toUpper();
    FPattern = u'%' + key + u'%';
    FFoundRow = 1;
    FFoundCol = 0;
    bool found;
    if (RBDown->isChecked()) {
        found = SearchForward();
    } else if (RBUp->isChecked()) {
        found = SearchBackward();
    } else {
        const int oldRow = FTable->CurRow(), oldCol = FTable->CurCol();
        // Walk takes its start from the table's position, so that is moved to the top first; a
        // miss puts the old position back.
        FTable->SetCurPos(1, 0);
        found = SearchForward();
        if (!found)
            FTable->SetCurPos(oldRow, oldCol);
    }
    if (found) {
        g->SetRow(FFoundRow);
        g->SetCol(FFoundCol);
    } else {
        PromptMessageBox(QStringLiteral("找不到匹配的文字"), windowTitle(), MB_OK | MB_ICONINFORMATION);
    }
}

void ShowSearchDlg(TBaseTable* Table)
{
    // A null page or one of another kind shows no dialog.
    auto* grid = dynamic_cast<TGridTable*>(Table);
    if (!grid)
        return;
    TSearchDlg dlg;
    dlg.FTable = grid;
    dlg.exec();
}
