// The output device of all printing: print tables and expanded reports draw
// texts, lines and pictures on an IPrintDevice in device pixels and ask it for
// page size, resolution and fonts. TPrintDeviceBase holds what every device
// shares on top of the canvas a descendant supplies: character-wise text with
// raised "m2"/"m3" exponents, text in a rectangle with alignment and wrapping,
// pen widths in 1/180 inch, a device offset and the Chinese font-name table.
#pragma once

#include "DrawnGlyphs.h"
#include "Graphics.h"
#include "Types.h"

#include <QHash>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>

class TPageHeadFootBase;

enum TFieldAlign { ftLeft, ftMid, ftRight, ftTop, ftCenter, ftBottom };

class IPrintDevice {
public:
    static constexpr const char* IIDText = "{55B78DB1-EABC-42C1-B0C0-4D7766703ED5}";
    virtual ~IPrintDevice() = default;

    virtual void SetFont(const QString& Name, TFontStyles Style, int Height) = 0;
    virtual int TextWidth(const QString& Text) = 0;
    virtual int GetFontHeight() = 0;
    virtual TFontStyles GetFontStyle() = 0;
    virtual QString GetFontName() = 0;
    // Draws Text with its top-left corner at (X, Y); the X after the last character.
    virtual int TextOut(int X, int Y, const QString& Text) = 0;
    // Rect's edges are all inside it (Right and Bottom included).
    virtual void TextRect(const QString& Text, const Types::TRect& Rect, TFieldAlign AlignH, TFieldAlign AlignV,
                          bool Wrap, bool DefaultFmt) = 0;
    virtual void LineTo(int X, int Y) = 0;
    virtual void MoveTo(int X, int Y) = 0;
    virtual void SetPenColor(TColor Color) = 0;
    virtual void SetPenStyle(TPenStyle Style) = 0;
    // Width in 1/180 inch.
    virtual void SetPenWidth(double Width) = 0;
    virtual void StretchDraw(const Types::TRect& Rect, const TGraphic* Graphic) = 0;
    virtual void DrawPicture(const QString& Name, const Types::TRect& Rect, const TGraphic* Graphic) = 0;
    virtual int GetPixelsPerInch() = 0;
    // Empty for printer and canvas devices, "PDF" and "Excel" for those.
    virtual QString GetDeviceName() = 0;
    virtual QString TransFontName(const QString& Name) = 0;
    // Margins in device pixels.
    virtual void SetupPage(bool Landscape, int Left, int Right, int Top, int Bottom, int Rate) = 0;
    // True: the device draws head and foot itself and the caller must not.
    virtual bool SetHeadFoot(TPageHeadFootBase* Head, TPageHeadFootBase* Foot) = 0;
    virtual void Abort() = 0;
    virtual void BeginDoc() = 0;
    virtual void EndDoc() = 0;
    virtual void BeginSheet(const QString& Name) = 0;
    virtual void EndSheet() = 0;
    virtual void NewPage() = 0;
    virtual void SetOrientation(TPrinterOrientation Orientation) = 0;
    virtual TCanvas* GetCanvas() = 0;
    virtual QString GetTitle() = 0;
    virtual void SetTitle(const QString& Title) = 0;
    virtual int GetPageWidth() = 0;
    virtual int GetPageHeight() = 0;
    virtual int GetPrinterIndex() = 0;
    virtual double GetLineHeight() = 0;
    virtual void SetLineHeight(double Value) = 0;
    virtual void SetPrinterIndex(int Index) = 0;
    virtual TFont* GetFont() = 0;
    virtual TPen* GetPen() = 0;
    virtual TBrush* GetBrush() = 0;
    virtual QString GetFileName() = 0;
    virtual void SetFileName(const QString& FileName) = 0;
};

using IPrintDevicePtr = std::shared_ptr<IPrintDevice>;

// Answers whether a face is installed; the default asks the font database.
using TFontInstalledQuery = std::function<bool(const QString& face)>;

class TPrintDeviceBase : public IPrintDevice {
public:
    // query: how installed faces are found (tests hand in their own).
    explicit TPrintDeviceBase(const TFontInstalledQuery& query = {});
    ~TPrintDeviceBase() override;

    // Shared by all devices (not overridden).
    void SetFont(const QString& Name, TFontStyles Style, int Height) final;
    int TextWidth(const QString& Text) final;
    // TextWidth(Text) > Limit; a text its characters' widths summed put far
    // past the limit is not shaped for it.
    bool TextWiderThan(const QString& Text, int Limit);
    int GetFontHeight() final;
    TFontStyles GetFontStyle() final;
    QString GetFontName() final;
    void SetPenColor(TColor Color) final;
    void SetPenStyle(TPenStyle Style) final;
    void SetPenWidth(double Width) final;
    int GetPixelsPerInch() final;
    double GetLineHeight() final { return FLineHeight; }
    void SetLineHeight(double Value) final { FLineHeight = Value; }

    void SetupPage(bool Landscape, int Left, int Right, int Top, int Bottom, int Rate) override;
    bool SetHeadFoot(TPageHeadFootBase* Head, TPageHeadFootBase* Foot) override;
    int TextOut(int X, int Y, const QString& Text) override;
    void TextRect(const QString& Text, const Types::TRect& Rect, TFieldAlign AlignH, TFieldAlign AlignV, bool Wrap,
                  bool DefaultFmt) override;
    void LineTo(int X, int Y) override;
    void MoveTo(int X, int Y) override;
    void StretchDraw(const Types::TRect& Rect, const TGraphic* Graphic) override;
    void DrawPicture(const QString& Name, const Types::TRect& Rect, const TGraphic* Graphic) override;
    QString GetDeviceName() override;
    QString TransFontName(const QString& Name) override;
    void NewPage() override;
    void Abort() override;
    void BeginDoc() override;
    void EndDoc() override;
    void BeginSheet(const QString& Name) override;
    void EndSheet() override;
    QString GetTitle() override;
    void SetTitle(const QString& Title) override;
    int GetPageWidth() override;
    int GetPageHeight() override;
    void SetOrientation(TPrinterOrientation Orientation) override;
    int GetPrinterIndex() override;
    void SetPrinterIndex(int Index) override;
    TFont* GetFont() override;
    TPen* GetPen() override;
    TBrush* GetBrush() override;
    QString GetFileName() override;
    void SetFileName(const QString& FileName) override;

    int OffsetX() const { return FOffsetX; }
    int OffsetY() const { return FOffsetY; }
    // The translation table, "name=face" per entry in the order made.
    QStringList FontNameTransTable() const;

    // Lines of a print text for the width, broken at LF and "$" (a CR right
    // before them goes with them) and, with Wrap, where the width ends: at
    // the last blank, after a "/" or "-", or beside an ideograph before it
    // (blanks at the break dropped), never before a no-line-start mark; a
    // word or number wider than the width alone is broken where the width
    // ends, a run of digits that fits a line kept whole. TextWidth measures
    // a piece, CharWidths each character of one (as TCanvas::CharWidths does).
    // Broken: where each word the lines break inside starts in Text, in order.
    static QStringList SplitTextLines(const QString& Text, int Width, bool Wrap,
                                      const std::function<int(const QString&)>& TextWidth,
                                      const std::function<void(const QString&, std::vector<int>&)>& CharWidths,
                                      std::vector<qsizetype>* Broken = nullptr);
    // Lines of a number too wide for the width, as NumberSetting::Lines
    // breaks them (each kind of break only inside a line the earlier kinds
    // leave too wide; never a lone point or comma). Rank: the latest kind
    // used (NumberSetting::TKind; TooWide: a single character is wider).
    static QStringList SplitNumberLines(const QString& Text, int Width,
                                        const std::function<int(const QString&)>& TextWidth, int* Rank = nullptr);
    // Whether Text (blanks around it aside) is a number as bills print one:
    // "1,234.50", "-12", "(3.5)", "2.5%", "12.5m2", "3kg".
    static bool IsNumberForm(const QString& Text);
    // How TextRect lays Text into Rect: the font height to draw with (sign
    // as the canvas font's) and the lines. Lines that do not fit at their
    // step, or wrapped lines wider than the rectangle, take a smaller size,
    // down to 60 %; below that only the whole lines that fit are kept, the
    // last ending with "…" (Cut).
    // OutOfOrder: a number broken at later breaks than its width asks for,
    // the rectangle being too low for the lines those would make. Dropped:
    // lines left out for the height (not only shortened for the width).
    struct TTextFit {
        int Height = 0;
        QStringList Lines;
        bool Cut = false;
        bool OutOfOrder = false;
        bool Dropped = false;
        // The lines at the smallest size, where it was laid out smaller
        // than its own (0: not worked out).
        int FloorLines = 0;
    };
    TTextFit FitTextRect(const QString& Text, const Types::TRect& Rect, TFieldAlign AlignH, TFieldAlign AlignV,
                         bool Wrap);
    // How wide TextOut draws Text in the canvas font: each character at its
    // own rounded width, as it is placed (can pass Qt's width of the whole).
    int DrawnWidth(const QString& Text);
    // The same on c, the device's canvas as the caller already holds it.
    int DrawnWidth(TCanvas* c, const QString& Text);
    // The marks that never start a wrapped line.
    static bool IsNoLineStart(QChar c);
    // The clear room a wrapped (cell) text of em height h keeps to its rules:
    // above and below about a fifth of h, at the sides a quarter, never under
    // 0.5 pt beyond the rule's half width; and the least gap between its lines.
    static int TextMarginV(int h, int ppi);
    // The least of that room: 0.5 pt beyond the half of a rule's 0.15 mm pen.
    static int RuleClearance(int ppi);
    static int TextMarginH(int h, int ppi);
    static int TextLineGap(int h);
    // How high a cell must be for that many wrapped lines of em height h.
    static int TextBlockHeight(int lines, int h, int ppi);
    // The least em height a text of em height h shrinks to when it does not fit.
    static int MinFitSize(int h);
    // How far a text's ink reaches past its em box with the canvas's face, in
    // 1/1024 em: above, below, and past the ends of its lines.
    struct TInk {
        int Above = 0;
        int Below = 0;
        int Side = 0;
        // In pixels at em height h.
        int AboveAt(int h) const { return (Above * h + 1023) / 1024; }
        int BelowAt(int h) const { return (Below * h + 1023) / 1024; }
    };
    // The ink of one line: above and below from every glyph, Side how far
    // the ink reaches past its start or its advance.
    TInk InkBeyondEm(const QString& text);
    // The margins and block height above, widened so that the ink keeps the
    // 0.5 pt clear of the rules.
    static int InkMarginTop(const TInk& ink, int h, int ppi);
    static int InkMarginBottom(const TInk& ink, int h, int ppi);
    static int InkMarginH(const TInk& ink, int h, int ppi);
    static int InkBlockHeight(const TInk& ink, int lines, int h, int ppi);

    // Texts TextRect shortened with "…" since the count was cleared: how
    // many, and where the first stood (as the printing table named it: its
    // page, row and column).
    struct TCutTexts {
        int Count = 0;
        int FirstPage = 0;
        int FirstRow = 0;
        QString FirstColumn;
        QString FirstText;
    };
    const TCutTexts& CutTexts() const { return FCutTexts; }
    void ClearCutTexts() { FCutTexts = {}; }
    // Counts a text shortened with "…" by its caller (a title cut to its lines).
    void NoteCutText(const QString& Text);
    // Forgets every layout made: the next texts are measured afresh.
    void ClearTextFits();
    // How many fits were worked out rather than found among those made.
    int TextFitsMade() const { return FFitsMade; }
    // The page and row (0: none) the texts drawn next belong to; no column.
    void SetTextPlace(int Page, int Row);
    // The column (its heading) the texts drawn next stand in; empty: none.
    void SetTextColumn(const QString& Column) { FTextColumn = Column; }
    // Pixels from the top of a text line down to its baseline: the face's em
    // box (typographic ascender over descender) fills the line the layout
    // reserves, the way the report faces were designed; Qt's own ascent
    // carries extra leading in CJK faces and would sink the text.
    static int EmBaseline(const QRawFont& raw);

protected:
    void AddFontNameTrans(const QString& Key, const QString& Value);
    // FitTextRect's work, without looking for it among the fits made.
    TTextFit LayTextRect(const QString& Text, const Types::TRect& Rect, TFieldAlign AlignV, bool Wrap);
    // Draws the characters of run with their left edges at xs and their top at y.
    virtual void DrawChars(TCanvas* c, int y, const QString& run, const std::vector<int>& xs);
    // DrawChars in glyph runs, a run for each stretch of characters in one
    // face, each glyph the one Qt draws for its character alone: a page
    // description gets one text object a stretch in place of one a character.
    // False, drawing nothing, where that cannot be done.
    bool DrawGlyphRuns(TCanvas* c, int y, const QString& run, const std::vector<int>& xs);

    // Layouts already made: a table lays each long text out for its row
    // height when it pages, again when it prints the page, and once more
    // when it draws it, and while it looks for the height a text needs it
    // tries the same text in boxes of many heights. Per text (and what its
    // measuring depends on): the fits made for boxes, and its lines at each
    // size tried, so that a text is measured once per size.
    struct TTextKey {
        QString Text;
        QString Font;
        // The canvas's target (0: none, measured without a paint device).
        quint64 Target = 0;
        int Numbers[4] = {};
        size_t Hash = 0;
        bool operator==(const TTextKey& o) const
        {
            return Hash == o.Hash && Target == o.Target &&
                   std::equal(std::begin(Numbers), std::end(Numbers), std::begin(o.Numbers)) && Text == o.Text &&
                   Font == o.Font;
        }
        friend size_t qHash(const TTextKey& k, size_t = 0) { return k.Hash; }
    };
    struct TFitEntry {
        int Numbers[5] = {};
        TTextFit Fit;
    };
    struct TSplitEntry {
        // The font height (with its sign) and the width the lines were made for.
        int Size = 0;
        int Width = 0;
        bool Wrap = false;
        QStringList Lines;
        // Where the words the lines break inside start.
        std::vector<qsizetype> Broken;
        // Every line within Width: -1 not measured yet.
        int Within = -1;
        // The ink of the lines set one under another, once known.
        bool InkKnown = false;
        TInk Ink;
    };
    // A number's lines at a size (with the least room at its sides: Least)
    // for a cell Width wide, the latest kind of break they use.
    struct TNumberLinesEntry {
        int Size = 0;
        int Width = 0;
        bool Least = false;
        int Worst = 0;
        QStringList Lines;
    };
    struct TTextLayouts {
        std::vector<TFitEntry> Fits;
        std::vector<TNumberLinesEntry> NumberLines;
        // A deque: entries stay where they are while more are made.
        std::deque<TSplitEntry> Splits;
        // The text reads as one number: -1 not looked at yet.
        int Number = -1;
    };
    TTextKey TextKey(const QString& Text);
    // The lines of the text being laid out at e's size, width and wrap, as
    // kept in FKeptSplits (false: none kept); keeping them there.
    bool FindKeptSplit(const QString& Text, TSplitEntry& e) const;
    void KeepSplit(const QString& Text, const TSplitEntry& e);
    QHash<TTextKey, TTextLayouts> FLayouts;
    // The lines FLayouts keeps, all its texts' sizes and fits together.
    qsizetype FLaidLines = 0;
    // The size a number too wide for its cell is set whole at, by its text,
    // cell and face: a table asks it again for each time it lays a row out.
    struct TWholeKey {
        QString Text, Face;
        int Numbers[7];
        quint64 Target;
        bool operator==(const TWholeKey& o) const
        {
            return Target == o.Target && std::equal(std::begin(Numbers), std::end(Numbers), std::begin(o.Numbers)) &&
                   Text == o.Text && Face == o.Face;
        }
        friend size_t qHash(const TWholeKey& k, size_t seed = 0)
        {
            seed = qHashMulti(seed, k.Text, k.Target);
            for (const int n : k.Numbers)
                seed = qHashMulti(seed, n);
            return seed;
        }
    };
    QHash<TWholeKey, int> FWholeHeights;
    // Each text's lines at every size tried, kept compactly for as long as
    // a document lasts: FLayouts keeps a bounded number of lines, and a bill
    // of long texts lays out far more than that to page before it draws its
    // first page. By the text's key, its splits one after another, each as
    // four words (the size in 16 bits, Wrap, Within + 1 above them; the
    // width; the nominal height it was made at; the counts of lines and of
    // broken words in 16 bits each), then a word for each line (where it
    // starts in the text, its length) and one for each broken word's start.
    QHash<TTextKey, std::vector<uint32_t>> FKeptSplits;
    qsizetype FKeptInts = 0;
    // The record of the text being laid out (LayTextRect's memory) and its key.
    TTextLayouts* FLaying = nullptr;
    const TTextKey* FLayingKey = nullptr;
    int FFitsMade = 0;

    QString FTitle;
    QString FFileName;
    QStringList FFontNameOrder;
    QHash<QString, QString> FFontNameTrans;
    int FOffsetX = 0;
    int FOffsetY = 0;
    double FLineHeight = 1.5;
    // "☑" in the symbol face rather than the current one.
    bool FCheckBoxInSymbolFace = true;
    // What each glyph was drawn for, noted by devices that write PDF files.
    bool FNoteGlyphs = false;
    TDrawnGlyphs FDrawnGlyphs;

private:
    TCutTexts FCutTexts;
    int FTextPage = 0;
    int FTextRow = 0;
    QString FTextColumn;
    // Draws a run of characters at (x, y) in canvas coordinates; the x after it.
    int DrawRun(TCanvas* c, int x, int y, const QString& run);
    // TextOut's work from canvas x, y: draws Text when draw, else only
    // measures it; the x after it.
    int LayRuns(int x, int y, const QString& Text, bool draw);
    // The font height of a raised "2"/"3" after "m" in a line of that height.
    int ExponentHeight(int height) const;
    // The em height of the text TextRect draws (0: none), whose floor the
    // raised digits keep when the line is drawn smaller.
    int FNominalHeight = 0;
    std::vector<int> FWidths;
    std::vector<int> FXs;
    // The face a character is drawn in where the canvas face draws it with
    // the glyph of another character it may be drawn beside in one file
    // (Noto CJK SC draws "・" with the glyph of "·"): a face of the same
    // family that keeps them apart, so that the file's text says each as
    // drawn; empty when none is needed or known. Kept per face name and style.
    QString ApartFace(TCanvas* c, QChar ch);
    QHash<QString, QString> FApartFaces;
    // The lift from Qt's baseline to the em box baseline of the last face drawn in.
    struct TLift {
        bool Valid = false;
        QString Name;
        int Height = 0;
        TFontStyles Style = 0;
        int Lift = 0;
    } FLift;
    // The face of the last glyph runs drawn.
    struct TRunFont {
        bool Valid = false;
        QString Name;
        int Height = 0;
        TFontStyles Style = 0;
        QRawFont Raw;
        int Ascent = 0;
        // Characters the face lacks: the face (an index into Faces) and
        // glyph Qt draws each in, and the glyph's offset from the pen; Face
        // 0 where Qt draws one in several glyphs or faces.
        struct TFallback {
            int Face = 0;
            quint32 Glyph = 0;
            QPointF Offset;
        };
        QHash<char16_t, TFallback> Fallbacks;
        std::vector<QRawFont> Faces{QRawFont()};
    } FRun;
    // The faces of the sizes drawn before it, the latest last: a document's
    // cells are drawn at many sizes in turn, and a face let go is matched
    // again by Qt (its font cache drops faces nobody holds).
    std::vector<TRunFont> FRunFonts;
    std::vector<int> FFaceOf;
    // The faces and glyphs of the characters of run whose glyphs are 0; false where one has none.
    bool FallbackGlyphs(const QFont& font, QPaintDevice* target, const QString& run, QList<quint32>& glyphs,
                        std::vector<int>& faces);
};

// Rounds halves to the even neighbour, as the class library's Round does.
int RoundEven(double v);
