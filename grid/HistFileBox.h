// THistFileBox: an owner-drawn list of recently used files and of choices
// with a picture and a hint line. Items may carry a record with the file's
// hint, date and size; the selected item and the item under the mouse are
// framed with rounded corners over a vertical gradient; captions can be cut
// into measured columns, and the box can size its width to its contents.
#pragma once

#include "StdCtrls.h"
#include "UITypes.h"

#include <QStringList>

#include <memory>
#include <vector>

class QPainter;
class QStyleOptionViewItem;
class TImageList;

struct TFileItem {
    QString FileName;
    QString HintText;
    QString FileSize;
    QString ModifyTime;
    int32_t ImageIndex = 0;
};
using PFileItem = TFileItem*;

class THistFileBox : public TListBox {
public:
    explicit THistFileBox(QWidget* parent = nullptr);
    ~THistFileBox() override;

    // Adds an item carrying its record; the box owns the record from here.
    void AddItemEx(const QString& Caption, std::unique_ptr<TFileItem> Item);
    // Frees the records, then clears the items.
    void Clear();
    // The record of item index, null for none.
    PFileItem FileItem(int index) const;

    // The content width: with SplitCol the sum of the measured column widths
    // (kept in ColsWidths), else the widest caption; the current width when 0.
    int GetBoxWidth();
    // With AutoWidth: Wid and room for the scroll bar, within the size constraints.
    void SetBoxWidth(int Wid);

    TImageList* ImageList() const { return FImageList; }
    void SetImageList(TImageList* list)
    {
        FImageList = list;
        viewport()->update();
    }
    TColor SelectStartColor() const { return FSelectStartColor; }
    void SetSelectStartColor(TColor c) { Store(FSelectStartColor, c); }
    TColor SelectEndColor() const { return FSelectEndColor; }
    void SetSelectEndColor(TColor c) { Store(FSelectEndColor, c); }
    TColor SelectBorderColor() const { return FSelectBorderColor; }
    void SetSelectBorderColor(TColor c) { Store(FSelectBorderColor, c); }
    TColor HotStartColor() const { return FHotStartColor; }
    void SetHotStartColor(TColor c) { Store(FHotStartColor, c); }
    TColor HotEndColor() const { return FHotEndColor; }
    void SetHotEndColor(TColor c) { Store(FHotEndColor, c); }
    TColor HotBorderColor() const { return FHotBorderColor; }
    void SetHotBorderColor(TColor c) { Store(FHotBorderColor, c); }
    TColor SplitColor() const { return FSplitColor; }
    void SetSplitColor(TColor c) { Store(FSplitColor, c); }
    bool UseSplitLine() const { return FUseSplitLine; }
    void SetUseSplitLine(bool on) { Store(FUseSplitLine, on); }

    TColor HintTextColor = 0x6F6F6F;
    int HintTextSize = 9;
    bool ViewHintText = true;
    bool UseHotCursor = false;
    bool UseHotCaption = false;
    bool UseVSplitLine = false;
    bool SplitCol = false;
    QString SplitColWord = QString(QChar(8));
    bool AutoWidth = false;
    bool DrawExtText = true;

    int MouseX = 0, MouseY = 0;
    // The mouse is over an item.
    bool MouseSelected() const { return FOldHotIndex >= 0; }
    // The mouse is over the caption text of an item.
    bool MousePositionCaption();
    // The item under the mouse, -1 for none.
    int HotIndex() const { return FOldHotIndex; }
    // Size of the rounded corners at the last drawing: 3 below item height 26, else 5.
    int AlgleSize() const { return FAlgleSize; }
    const QStringList& ColsWidths() const { return FColsWidths; }

    // Draws item index into rect: framed with the selection or hot colours, or plain.
    void DrawItem(QPainter& p, const QStyleOptionViewItem& option, int index);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    template <class T>
    void Store(T& field, const T& v)
    {
        if (field == v)
            return;
        field = v;
        viewport()->update();
    }
    void UpdateItem(int index);
    QStringList Columns(const QString& text) const;
    // Top of the caption in item rectangle r, and the height of the caption's half.
    int CaptionTop(const QRect& r, bool withHint, int textHeight) const;

    int FAlgleSize = 3;
    int FOldHotIndex = -1;
    TImageList* FImageList = nullptr;
    TColor FSelectStartColor = 0xFDF4EB;   // #EBF4FD
    TColor FSelectEndColor = 0xFCE5D1;     // #D1E5FC
    TColor FSelectBorderColor = 0xCEA27D;  // #7DA2CE
    TColor FHotStartColor = 0xFEFDFC;      // #FCFDFE
    TColor FHotEndColor = 0xFDF3EB;        // #EBF3FD
    TColor FHotBorderColor = 0xFBB6B8;     // #B8B6FB
    TColor FSplitColor = 0xEEEEEE;
    bool FUseSplitLine = false;
    QStringList FColsWidths;
    std::vector<std::unique_ptr<TFileItem>> FRecords;
};
