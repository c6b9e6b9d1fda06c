// The image list of the window toolkit: pictures of one size, drawn by index.
#pragma once

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QVector>

class TImageList {
public:
    TImageList(int width = 16, int height = 16) : FWidth(width), FHeight(height) {}

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return int(FImages.size()); }
    // Adds a picture, scaled to the list's size; answers its index.
    int Add(const QPixmap& image)
    {
        FImages.push_back(image.size() == QSize(FWidth, FHeight) ? image : image.scaled(FWidth, FHeight));
        return Count() - 1;
    }
    void Clear() { FImages.clear(); }
    // Draws picture index at (x, y); nothing for an index outside the list.
    void Draw(QPainter& p, int x, int y, int index, bool enabled = true) const
    {
        if (index < 0 || index >= Count())
            return;
        const QPixmap& pm = FImages[index];
        p.drawPixmap(x, y, enabled ? pm : QIcon(pm).pixmap(pm.size(), QIcon::Disabled));
    }

private:
    int FWidth, FHeight;
    QVector<QPixmap> FImages;
};
