// TShxFontDrawManager: the text drawer over SHX fonts. A text becomes SHX
// character codes (with the "%%" control codes of CAD texts); each code is
// drawn with the first font that has it (the style's font, its big font,
// "txt", "hztxt"), a code none has as a box; multi-line texts wrap by
// characters. A style naming a TrueType font lays its characters out at that
// face's advance widths. One drawer, and so one font cache, serves the program.
#pragma once

#include "MTextFormat.h"
#include "ShxFontManager.h"
#include "TextDrawerDef.h"

#include <QStringList>
#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

class TTextStyle;
class TTrueTypeFace;
class TTrueTypeFaces;

// The rows of a multi-line text on their way into its columns, from row to row.
struct TMTextFlow {
    const TMTextLayout* Layout = nullptr;
    double FirstBase = 0;  // the text's first base line
    int Column = 0;
    int Rows = 0;          // rows in the column so far
    double Shift = 0;      // the column's rows are raised by this
    bool BreakBefore = false;
    // Where a row whose base line lies at y (a text height of Height) goes,
    // as the offset to add: a row that no longer fits in its column's height,
    // or one after a column break, opens the next column at the top.
    TVec2 Place(double y, double Height);
};

class TShxFontDrawManager : public TObject, public ITextDrawer {
    KV_CLASS(TShxFontDrawManager)
public:
    TShxFontDrawManager();
    // Fonts from FontDir instead of the system folder's "Fonts/".
    explicit TShxFontDrawManager(const QString& FontDir);
    ~TShxFontDrawManager() override;

    TPoint2DArray AnalysisText(const TVec2& StartPoint, const QString& Text) override;
    TPoint2DArray AnalysisMText(const QString& Mtext, double LineWidth, double LineHeight, const TVec2& InsertPoint,
                                int32_t HorizontalType) override;
    TTextStyle* GetdrawTextParam() override { return drawTextParam.get(); }
    std::vector<TTextStrokes> AnalysisFormattedMText(const QString& Formatted, double LineWidth, double LineHeight,
                                                     const TVec2& InsertPoint, int32_t HorizontalType,
                                                     const TMTextLayout* Layout = nullptr) override;

    // The codes of a text: four hexadecimal digits each, "%" for a percent sign,
    // or "%u" / "%o" where "%%u" / "%%o" switch an under- or overline. A
    // character the code page lacks is its Latin-1 code ("00B2" for "²") or,
    // beyond Latin-1, "U" and its value in hexadecimal (no font has that).
    static QStringList TranStrToCode(const QString& text);
    // The character a code stands for (0 for none), to find its advance in a TrueType face.
    static char32_t CodeChar(const QString& code);
    // The advance of a code at that size, with the same fallbacks as drawing
    // (the box's when no font has it), or the TrueType face's.
    double CodeWidth(const QString& code, const QString& font, const QString& bigFont, double Height, double Width);
    // Lays out one paragraph from pen; pen.y moves below its last row.
    void LayoutParagraph(const QString& line, double Height, double Width, double LineWidth, double LineHeight,
                         TVec2& pen, int32_t HorizontalType, TPoint2DArray& points);
    // Lays out one paragraph of formatted pieces the same way: each piece at
    // its own height and into the colour group of its colour (group 0: the
    // caller's). A row holding taller pieces lies lower by the extra height
    // (its first row: against the text's top, Height; later ones: LineHeight).
    // The paragraph's own alignment stands before HorizontalType (4 justifies
    // its wrapped rows); a tab moves on to the paragraph's next tab stop. Flow,
    // when given, places the rows into columns and keeps the spacing style.
    void LayoutRuns(const TMTextParagraph& runs, double Height, double Width, double LineWidth, double LineHeight,
                    TVec2& pen, int32_t HorizontalType, bool FirstParagraph, std::vector<TTextStrokes>& groups,
                    TMTextFlow* flow = nullptr);

    // The advance of one line of text in these fonts (file names, a font's
    // extension ignored) at character width Width, as drawing places it; safe
    // beside drawing calls (it leaves the parameter record alone).
    double TextAdvance(const QString& Text, const QString& FontFile, const QString& BigFontFile, double Width);

    TShxFontManager* FontManager() { return shxFontManager.get(); }

    QString DefaultShxFontName = QStringLiteral("txt");
    QString DefaultBigShxFontName = QStringLiteral("hztxt");

private:
    void GetFontNames(QString& font, QString& bigFont) const;
    // (font name, code) of the attempts, in order: the code in the font, the
    // big font, "txt" and "hztxt".
    std::array<std::pair<QString, QString>, 4> Attempts(const QString& code, const QString& font,
                                                         const QString& bigFont) const;
    void DrawCodes(const QStringList& codes, int from, int to, const QString& font, const QString& bigFont,
                   TVec2& pen, double Height, double Width, bool IsVertical, TPoint2DArray& points);
    TVec2 DrawCode(const QString& code, const QString& font, const QString& bigFont, const TVec2& pen, double Height,
                   double Width, TPoint2DArray& points);
    // The interpreted character of the named font; nil when the name is empty or the font or character is missing.
    const TDraw* CachedChar(const QString& fontName, const QString& code);
    // The character that draws a code with the attempts (nil when none has
    // it) and, for a TrueType style, its advance in the face in character
    // widths (else -1), found once per font pair and code: a text then costs
    // a lookup per character, not four font and character searches.
    struct TResolvedChar {
        const TDraw* Char = nullptr;
        double Advance = -1;
    };
    TResolvedChar ResolvedChar(const QString& code, const QString& font, const QString& bigFont);
    // A stack's advance, and its strokes drawn from pen at the size of its piece.
    // The widths of a stack's upper and lower parts in a piece of that height.
    std::pair<double, double> StackPartWidths(const TMTextRun& run, const QString& font, const QString& bigFont,
                                              double Height, double Width);
    double StackWidth(const TMTextRun& run, const QString& font, const QString& bigFont, double Height, double Width);
    void DrawStack(const TMTextRun& run, const QString& font, const QString& bigFont, const TVec2& pen,
                   double Height, double Width, TPoint2DArray& points);

    std::unique_ptr<TTextStyle> drawTextParam;
    std::unique_ptr<TShxFontManager> shxFontManager;
    std::unique_ptr<TTrueTypeFaces> FFaces;
    struct TResolved {
        QString Font, BigFont, Default, DefaultBig;
        TTrueTypeFace* Face;  // the style font's TrueType face, or nil
        QHash<QString, TResolvedChar> Chars;
    };
    // The character laid out at that size, made on first use.
    const TPlacedChar& Placed(const TDraw* d, float Height, float Width);

    std::vector<std::unique_ptr<TResolved>> FResolved;
    TResolved* FLastResolved = nullptr;
    std::mutex FResolvedLock;
    struct TPlacedKey {
        const TDraw* Char;
        uint64_t Size;  // the bits of height and width
        bool operator==(const TPlacedKey&) const = default;
    };
    struct TPlacedHash {
        size_t operator()(const TPlacedKey& k) const
        {
            return std::hash<const void*>()(k.Char) ^ (std::hash<uint64_t>()(k.Size) * 0x9E3779B97F4A7C15ull);
        }
    };
    static constexpr size_t MaxPlacedChars = 65536;
    std::unordered_map<TPlacedKey, TPlacedChar, TPlacedHash> FPlaced;
    std::mutex FPlacedLock;
};

// Registers the drawer under "TextDrawer" for ITextDrawer as a singleton in the
// program's service container; runs at start-up, and again changes nothing.
void RegisterTextDrawer();

// The drawn advance of one line of text with the program's text drawer; -1
// when the program has none.
double MeasureTextAdvance(const QString& Text, const QString& FontFile, const QString& BigFontFile, double Width);
