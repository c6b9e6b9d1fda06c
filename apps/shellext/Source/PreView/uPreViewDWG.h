// The drawing viewer: a drawing the client has cached shows its first preview
// picture, the thumbnails of its areas, and a button that opens the drawing in
// the viewer program (which shows the client's cached package of it when there
// is one). A drawing the service could not read says why; one it read only
// in part says so in a line above its picture. It reads cached files only.
#pragma once

#include "uPreViewBaseForm.h"

#include <QPixmap>
#include <memory>

class QFrame;
class QLabel;
class QSplitter;
class QToolBar;
class QToolButton;
class TDrawAttrib;
class TGraphicLibAreas;
class TSelectGrpBox;

class TPreviewFormDWG : public TPreViewBaseForm {
    Q_OBJECT
public:
    explicit TPreviewFormDWG(QWidget* parent = nullptr);
    ~TPreviewFormDWG() override;

    static QStringList GetExtentions() { return {QStringLiteral(".dwg")}; }
    void LoadFile(const QString& FileName, TMetaDataList* attribs) override;

    // Where a picture of w x h goes in a panel of W x H: scaled to fit with
    // 3 pixels to spare on each side, never enlarged, centred.
    static QRect FitRect(int w, int h, int W, int H);

    QString PvgFile() const { return FPvgFile; }
    // Why the viewer cannot show the file, in the pane's words; empty when it can.
    QString WhyNotViewable() const;
    TDrawAttrib* DrawAttrib() const { return FDrawAttrib.get(); }
    TSelectGrpBox* SelGroBox() const { return FSelGroBox; }

    QToolBar* ToolBar1 = nullptr;
    QToolButton* ShowDwgBtn = nullptr;
    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Image1 = nullptr;
    // "图纸为空" in the picture's place, for a drawing with nothing in it.
    QLabel* EmptyLabel = nullptr;
    // Why there is no drawing, as the service said, in the picture's place.
    QLabel* ReasonLabel = nullptr;
    // A line above the picture of a drawing read only in part: what the
    // service found (the picture is what it could read).
    QLabel* NoteLabel = nullptr;
    QSplitter* SplitterEx1 = nullptr;
    QFrame* PanelIndex = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowDwgBtnClick();
    void FitImage();
    void ShowPreview(const QString& FileName);
    void ShowAreas();
    void ShowReadNote();
    // Where the picture may go: Panel2 less the note line above it.
    QRect PictureRoom() const;
    bool IsEmptyDrawing() const;

    std::shared_ptr<TGraphicLibAreas> FGrplib;
    TSelectGrpBox* FSelGroBox = nullptr;
    std::unique_ptr<TDrawAttrib> FDrawAttrib;
    QString FPvgFile;
    QString FFileName;
    // The service's reason why it derived nothing from the drawing.
    QString FUnreadable;
    // What the service found reading a drawing it read only in part.
    QString FReadNote;
    QPixmap FPicture;
};

extern const TPreViewBaseFormClass PreviewFormDWGClass;
