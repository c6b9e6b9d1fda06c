#include "uPreViewDWG.h"

#include "DrawIntf.h"
#include "GraphicLibAreas.h"
#include "Paths.h"
#include "Prompt.h"
#include "SelectGrpBox.h"
#include "ShellLog.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSplitter>
#include <QTextLayout>
#include <QTextOption>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QFrame* plainPanel(QWidget* parent, const char* name)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    f->setFrameShape(QFrame::NoFrame);
    return f;
}

// A reason wraps between words where it can and anywhere where it must: a
// path or a number in it has no place to break, and the pane is narrow.
class TWrappingLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QTextOption o(alignment());
        o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        p.setPen(palette().color(foregroundRole()));
        p.drawText(QRectF(contentsRect()), text(), o);
    }
};

// The height text takes wrapped as TWrappingLabel wraps it, width wide.
int WrappedHeight(const QFont& font, const QString& text, int width)
{
    QTextLayout layout(text, font);
    QTextOption o;
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(o);
    layout.beginLayout();
    qreal h = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        h += line.height();
    }
    layout.endLayout();
    return int(std::ceil(h));
}

} // namespace

TPreviewFormDWG::TPreviewFormDWG(QWidget* parent) : TPreViewBaseForm(parent), FDrawAttrib(std::make_unique<TDrawAttrib>())
{
    setWindowTitle(QStringLiteral("数据查看器"));
    ToolBar1 = AddToolBar();
    ShowDwgBtn = AddTextButton(ToolBar1, "ShowDwgBtn", QStringLiteral("图纸查看"), 75);
    connect(ShowDwgBtn, &QToolButton::clicked, this, [this] { ShowDwgBtnClick(); });
    auto* layout = static_cast<QVBoxLayout*>(this->layout());

    Panel1 = plainPanel(this, "Panel1");
    auto* p1 = new QVBoxLayout(Panel1);
    p1->setContentsMargins(0, 0, 0, 0);
    SplitterEx1 = new QSplitter(Qt::Vertical, Panel1);
    SplitterEx1->setObjectName(QStringLiteral("SplitterEx1"));
    SplitterEx1->setHandleWidth(8);
    SplitterEx1->setChildrenCollapsible(false);
    Panel2 = plainPanel(SplitterEx1, "Panel2");
    Panel2->installEventFilter(this);
    Image1 = new QLabel(Panel2);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setScaledContents(true);
    Image1->setAttribute(Qt::WA_TranslucentBackground);
    Image1->setCursor(Qt::PointingHandCursor);
    Image1->setToolTip(QStringLiteral("点击进入CAD图纸查看"));
    Image1->hide();
    EmptyLabel = new QLabel(QStringLiteral("图纸为空"), Panel2);
    EmptyLabel->setObjectName(QStringLiteral("EmptyLabel"));
    EmptyLabel->setAlignment(Qt::AlignCenter);
    EmptyLabel->hide();
    ReasonLabel = new TWrappingLabel(Panel2);
    ReasonLabel->setObjectName(QStringLiteral("ReasonLabel"));
    ReasonLabel->setAlignment(Qt::AlignCenter);
    ReasonLabel->setWordWrap(true);
    ReasonLabel->setContentsMargins(4, 4, 4, 4);
    ReasonLabel->setTextFormat(Qt::PlainText);
    ReasonLabel->hide();
    NoteLabel = new TWrappingLabel(Panel2);
    NoteLabel->setObjectName(QStringLiteral("NoteLabel"));
    NoteLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    NoteLabel->setContentsMargins(4, 2, 4, 2);
    NoteLabel->setTextFormat(Qt::PlainText);
    NoteLabel->hide();
    PanelIndex = plainPanel(SplitterEx1, "PanelIndex");
    auto* pi = new QVBoxLayout(PanelIndex);
    pi->setContentsMargins(0, 0, 0, 0);
    SplitterEx1->addWidget(Panel2);
    SplitterEx1->addWidget(PanelIndex);
    SplitterEx1->setStretchFactor(0, 1);
    SplitterEx1->setStretchFactor(1, 0);
    SplitterEx1->setSizes({400, 160});
    p1->addWidget(SplitterEx1);
    layout->addWidget(Panel1, 1);
}

TPreviewFormDWG::~TPreviewFormDWG()
{
    // The box shows the library's items, which point into the attributes.
    delete FSelGroBox;
    FSelGroBox = nullptr;
    FGrplib.reset();
}

QRect TPreviewFormDWG::FitRect(int w, int h, int W, int H)
{
    if (w <= 0 || h <= 0)
        return {};
    const double scale = std::min({double(W - 6) / w, double(H - 6) / h, 1.0});
    // Halves go to the even neighbour (the rounding of the default mode).
    const int sw = static_cast<int>(std::nearbyint(w * scale));
    const int sh = static_cast<int>(std::nearbyint(h * scale));
    auto half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };  // div rounding down
    return QRect(half(W - sw), half(H - sh), sw, sh);
}

void TPreviewFormDWG::LoadFile(const QString& FileName, TMetaDataList* attribs)
{
    TPreViewBaseForm::LoadFile(FileName, attribs);
    FFileName = FileName;
    FPvgFile.clear();
    FUnreadable.clear();
    FReadNote.clear();
    NoteLabel->hide();
    // A reason shown for the file before is not this one's.
    if (ReasonLabel->isVisibleTo(this)) {
        ReasonLabel->hide();
        PanelIndex->show();
    }
    const QString root = GetLoacaFileRoot(QStringLiteral("CadCachedir"));
    TMetaData* rec = GetMeta(QStringLiteral("DwgCache"));
    if (rec && !rec->Error.isEmpty()) {
        // The service read nothing from this drawing: its words say why.
        FUnreadable = rec->Error;
        ReasonLabel->setText(QStringLiteral("无法查看此图纸\n") + FUnreadable);
        ReasonLabel->show();
        PanelIndex->hide();
        FitImage();
        return;
    }
    if (root.isEmpty() || !rec) {
        ShellLog(QStringLiteral("TPreviewFormDWG.LoadFile root:= "), root);
        return;
    }
    FDrawAttrib->SetXMLText(GetMetaText(*rec));
    // Read in part: the picture is not the whole drawing, and the pane says so
    // as the viewer does.
    FReadNote = FDrawAttrib->ReadNote.trimmed();
    ShowReadNote();
    // The fingerprint comes from the service and names files: a plain one only.
    const QString fp = FDrawAttrib->Fingerprint;
    if (!IsCacheFingerprint(fp)) {
        ShellLog(QStringLiteral("TPreviewFormDWG.LoadFile"), QStringLiteral("Invalid Fingerprint ") + fp.left(80));
        PanelIndex->hide();
        return;
    }
    // Spelled as the drawing cache and the client spell the files.
    FPvgFile = SharedFileName(root, fp.toUpper() + QStringLiteral(".Pvg"));
    FGrplib = std::make_shared<TGraphicLibAreas>(root, FDrawAttrib.get());
    FSelGroBox = new TSelectGrpBox(this);
    FSelGroBox->setObjectName(QStringLiteral("FSelGroBox"));
    FSelGroBox->SetAutoCompress(false);
    FSelGroBox->SetSize_X(160);
    FSelGroBox->SetSize_Y(120);
    FSelGroBox->SetSize_Space(18);
    FSelGroBox->SetSize_Offset(3);
    FSelGroBox->SetGrpLib(FGrplib);
    FSelGroBox->setParent(PanelIndex);
    PanelIndex->layout()->addWidget(FSelGroBox);
    FSelGroBox->SetNoVertScroll(true);
    FSelGroBox->OnSelectGrp = [](TSelectGrpBox*, const IGraphicItemPtr&) {};
    FSelGroBox->show();
    FSelGroBox->SetHaveCheckBox(false);
    FSelGroBox->SetEnCaptionEdit(false);
    ShowPreview(SharedFileName(root + QStringLiteral("Cache"), fp + QStringLiteral("_0000.png")));
    ShowAreas();
}

void TPreviewFormDWG::ShowPreview(const QString& FileName)
{
    FPicture = QPixmap();
    QFile f(FileName);
    if (QFileInfo(FileName).isFile() && f.open(QIODevice::ReadOnly)) {
        QImage img;
        if (img.loadFromData(f.readAll(), "PNG"))
            FPicture = QPixmap::fromImage(img);
        else
            ShellLog(QStringLiteral("TPreviewFormDWG.ShowPreview"), QStringLiteral("Not a PNG ") + FileName);
    }
    // A drawing with nothing in it says so, rather than show its blank sheet.
    const bool empty = IsEmptyDrawing();
    Image1->setPixmap(FPicture);
    Image1->setVisible(!FPicture.isNull() && !empty);
    EmptyLabel->setVisible(empty);
    FitImage();
}

bool TPreviewFormDWG::IsEmptyDrawing() const
{
    // The cache gives an empty drawing a null view range and no area that
    // covers anything (at most one whose range is the empty one); its
    // picture, when there is one, is one colour all over.
    const TARect& r = FDrawAttrib->ViewRange;
    if (r.X1() != 0 || r.Y1() != 0 || r.X2() != 0 || r.Y2() != 0)
        return false;
    TModelAreaList* areas = FDrawAttrib->Areas();
    for (int i = 0; i < areas->Count(); ++i) {
        const TARect& a = areas->Items(i)->Range;
        if (a.X1() <= a.X2() && a.Y1() <= a.Y2())
            return false;
    }
    if (FPicture.isNull())
        return false;
    const QImage img = FPicture.toImage();
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != first)
                return false;
    return true;
}

void TPreviewFormDWG::ShowReadNote()
{
    if (FReadNote.isEmpty()) {
        NoteLabel->hide();
        return;
    }
    NoteLabel->setText(QStringLiteral("此图纸只读出了一部分, 预览是读出的部分: ") + FReadNote);
    NoteLabel->setToolTip(NoteLabel->text());
    NoteLabel->show();
    FitImage();
}

QRect TPreviewFormDWG::PictureRoom() const
{
    const QRect all = Panel2->rect();
    if (!NoteLabel->isVisibleTo(Panel2))
        return all;
    // at most a third of the panel: a long note leaves the picture room
    const QMargins m = NoteLabel->contentsMargins();
    const int textWidth = all.width() - m.left() - m.right();
    const int h = std::min(WrappedHeight(NoteLabel->font(), NoteLabel->text(), textWidth) + m.top() + m.bottom(),
                           std::max(all.height() / 3, QFontMetrics(NoteLabel->font()).height() + m.top() + m.bottom()));
    return all.adjusted(0, h, 0, 0);
}

void TPreviewFormDWG::FitImage()
{
    const QRect room = PictureRoom();
    NoteLabel->setGeometry(0, 0, Panel2->width(), room.top());
    EmptyLabel->setGeometry(room);
    ReasonLabel->setGeometry(Panel2->rect().adjusted(6, 6, -6, -6));
    if (FPicture.isNull())
        return;
    Image1->setGeometry(FitRect(FPicture.width(), FPicture.height(), room.width(), room.height()).translated(room.topLeft()));
}

void TPreviewFormDWG::ShowAreas()
{
    FGrplib->Clear();
    // An empty drawing's one area covers nothing: no thumbnail under "图纸为空".
    if (FDrawAttrib->Areas()->Count() > 0 && !IsEmptyDrawing()) {
        FGrplib->Load(false);
        FSelGroBox->ResizeEx(true);
        PanelIndex->show();
    } else {
        PanelIndex->hide();
    }
}

QString TPreviewFormDWG::WhyNotViewable() const
{
    const QFileInfo fi(FFileName);
    const QString name = fi.fileName();
    if (FFileName.isEmpty())
        return QStringLiteral("没有选中图纸文件。");
    if (!fi.exists())
        return QStringLiteral("图纸文件“%1”已不存在。").arg(name);
    if (!fi.isFile())
        return QStringLiteral("“%1”不是图纸文件。").arg(name);
    if (!fi.isReadable())
        return QStringLiteral("没有读取图纸文件“%1”的权限。").arg(name);
    if (fi.size() == 0)
        return QStringLiteral("图纸文件“%1”是空文件 (0 字节), 无法查看。").arg(name);
    if (!FUnreadable.isEmpty())
        return QStringLiteral("无法查看图纸“%1”: %2").arg(name, FUnreadable);
    return {};
}

void TPreviewFormDWG::ShowDwgBtnClick()
{
    // The drawing itself: the viewer shows the client's package of its
    // content when there is one, and names the file the user chose (two files
    // of one content share a package, which names neither).
    const QString why = WhyNotViewable();
    if (!why.isEmpty()) {
        ShellLog(QStringLiteral("TPreviewFormDWG.ShowDwgBtnClick"), why);
        PromptMessageBox(why, QStringLiteral("错误"), MB_OK | MB_ICONERROR);
        return;
    }
    StartViewer(FFileName);
}

bool TPreviewFormDWG::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Panel2 && event->type() == QEvent::Resize)
        FitImage();
    return TPreViewBaseForm::eventFilter(watched, event);
}

const TPreViewBaseFormClass PreviewFormDWGClass{"TPreviewFormDWG", &TPreviewFormDWG::GetExtentions,
                                                [] { return static_cast<TPreViewBaseForm*>(new TPreviewFormDWG); }};
