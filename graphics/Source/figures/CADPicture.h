// TPictureEntity: a raster or vector picture placed in the drawing by its
// four corners. It carries the bytes of the image file and draws them as a
// textured quadrilateral; the decoded image is made on the first draw and
// kept. Metafiles (EMF) have no decoder here: their bytes are kept and
// stored, and the picture draws its frame instead.
#pragma once

#include "Poly.h"

#include <memory>

class QImage;
class TGLTexture;

class TPictureEntity : public TEntity {
    KV_CLASS(TPictureEntity)
public:
    // The image kinds of ImgType.
    enum : int32_t { itBitmap = 2, itMetafile = 3, itPNG = 4, itJPEG = 5, itGIF = 6 };

    TPictureEntity();
    ~TPictureEntity() override;

    int TypeID() const override { return 22; }

    // A new picture of the image file, lower-left corner at the origin and
    // ten drawing units per pixel; nil when the file does not exist. An
    // extension other than BMP, JPG, JPEG, PNG, EMF or GIF raises
    // "不支持的图片格式"; a file its kind cannot read raises too. The caller
    // owns the result.
    static TPictureEntity* CreatePicture(const QString& fileName);

    // The decoded image, made on first use and kept; nil for a metafile.
    // A kind outside 2..6 raises "未知图片类型！".
    const QImage* GetBitmap();

    int32_t ImgType() const { return FImgType; }
    void SetImgType(int32_t v);
    const TVec2& BottomLeft() const { return FBottomLeft; }
    const TVec2& BottomRight() const { return FBottomRight; }
    const TVec2& TopRight() const { return FTopRight; }
    const TVec2& TopLeft() const { return FTopLeft; }
    void SetCorners(const TVec2& BottomLeft, const TVec2& BottomRight, const TVec2& TopRight, const TVec2& TopLeft);
    // The image file's bytes. A change made here directly is not seen by a
    // decoded image already kept.
    TMemoryStream& Data() { return FData; }
    // A texture slot for the OpenGL view; freed with the picture.
    TGLTexture* Texture() const { return FTexture.get(); }
    void SetTexture(std::shared_ptr<TGLTexture> v) { FTexture = std::move(v); }
    // The outline BottomLeft -> BottomRight -> TopRight -> TopLeft, filled,
    // rebuilt from the corners on every call.
    TPoly* Poly();

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    // The byte count is checked against the stream before anything is read.
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    // The image bytes are not part of the XML form.
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    bool CheckValid() override;
    void CheckRange(TARect& r) override;
    void GetVertex(TPoint2DArray& points) override;
    bool InDot(const TVec2& v, double eps) override;
    bool AtGrp(const TVec2& v, double eps) override;
    bool AtLeft(const TVec2& v) override;
    double DistenTo(const TVec2& v) override;
    bool IsOverCrossBox(const TARect& r) override;
    void DoMove(const TVec2& v) override;
    void DoRotate(const TVec2& center, double angle) override;
    void DoTranslateOriginalTo(const TVec2& newOrig) override;
    void DoScale(double rate) override;
    // Multiplies the corners by oft, as scaling does.
    void DoOffset(double oft) override { DoScale(oft); }
    void DoDraw(ILogicalCanvas& canvas) override;
    bool SameWith(TEntity*, double) override { return false; }

private:
    // A kept image belongs to the bytes and kind it was made from.
    void DropBitmap();
    template <class F>
    void MapCorners(F T);

    std::unique_ptr<TPoly> FPoly;
    int32_t FImgType = 0;
    TVec2 FBottomLeft, FBottomRight, FTopRight, FTopLeft;
    TMemoryStream FData;
    std::shared_ptr<TGLTexture> FTexture;
    std::unique_ptr<QImage> FBitmap;
};
