// One loaded SHX shape font (shape, big-font and unicode-font files) with its
// shape-byte interpreter, and TDraw, the strokes of one interpreted character
// and their placement.
//
// A character is a small byte program of pen moves; it is interpreted once,
// with the font's height above the baseline scaled to 100 x 100, and then
// only scaled and moved. Font files are outside input: every count, length
// and position is checked against the file before it is read, and a broken
// character is cut where it breaks, never read past its definition.
#pragma once

#include "VectorTypes.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

using OneArrayByte = QByteArray;

// Where the font code reports broken files and characters; the program's log
// server by default (ShxFontLog.cpp).
void ShxFontLog(const QString& Action, const QString& Msg);

// The strokes of one character in the font's own units.
class TDraw {
public:
    float Height() const { return F_height; }
    void SetHeight(float v) { F_height = v; }
    float Width() const { return F_width; }
    void SetWidth(float v) { F_width = v; }
    const QString& StrFont() const { return F_StrFont; }
    void SetStrFont(const QString& v) { F_StrFont = v; }

    // Appends the strokes, placed at NowStartPoint with the font's height above
    // the baseline Nowheight tall and NowWidth wide, as segments (two points each); the
    // placed pen position after the character is the result. Arcs become
    // |sweep| / 10 chords (4 to 24).
    TVec2 Draw(const TVec2& NowStartPoint, float Nowheight, float NowWidth, TPoint2DArray& Point2DArray) const;

    // Chords of an arc of that sweep.
    static int ArcChordCount(double sweep);

    float F_height = 0;
    float F_width = 0;
    QString F_StrFont;
    TVec2 StartPoint;
    TVec2 EndPointF;
    std::vector<int32_t> DrawStyle;  // 0 line, 1 arc, in drawing order
    std::vector<TVec2> BeginPoint, EndPoint;
    std::vector<TVec2> centerPoint;
    std::vector<float> beginAngle, sweepAngle;  // degrees, sweep counter-clockwise positive
    std::vector<float> RadiusY, RadiusX;
    // The pen where each arc begins and ends: a stretched arc is flattened
    // between these, so the strokes next to it stay joined.
    std::vector<TVec2> ArcFrom, ArcTo;
};

// A character laid out at one size, at the origin: placing it at a pen is
// only additions, the same ones TDraw::Draw makes, so the points are the
// same to the last bit. The text drawer keeps one per character and size.
class TPlacedChar {
public:
    TPlacedChar(const TDraw& d, float Nowheight, float NowWidth);
    // Appends the strokes at pen; the pen after the character is the result.
    TVec2 Put(const TVec2& pen, TPoint2DArray& out) const;

private:
    struct TTerm {
        TVec2 Base;  // the point's offset from the pen (an arc's centre for arc points)
        TVec2 Add;   // an arc point's radius term, added after
        bool Arc;
    };
    std::vector<TTerm> FTerms;
    TVec2 FEnd;
};

class TShxFontLib {
public:
    TShxFontLib() = default;
    TShxFontLib(const TShxFontLib&) = delete;
    TShxFontLib& operator=(const TShxFontLib&) = delete;

    // Parses a whole font file; raises Exception with the reason when the
    // file is malformed. FileName names the font (folder and extension are dropped).
    static std::unique_ptr<TShxFontLib> Parse(const QByteArray& Data, const QString& FileName);

    bool HasCode(const QString& code) const;
    // The definition bytes (name, zero byte, shape bytes); empty when the code is not registered.
    OneArrayByte GetFontDefine(const QString& FontNum) const;
    // The interpreted character, interpreted on first use; nil when the code is not registered.
    TDraw* GetBuffer(const QString& code);

    // Interprets one definition from BeginPoint. Height and Width are the size
    // of the font's full extent; -1 means not given. The final pen is the result.
    TVec2 DrawSingleFont(const QString& code, const OneArrayByte& FontDefine, const TVec2& BeginPoint, float Height,
                         float Width, bool IsToCompWidth, bool& IsDraw, TDraw* Draw);

    void SaveFont(const QString& code, float Height, float Width, const TVec2& BeginPoint, const TVec2& EndPoint,
                  TDraw* Draw);
    void SaveLineDraw(TDraw* Draw, const QString& code, const TVec2& CurrentPoint, const TVec2& EndPoint,
                      int& countL);
    // The interpreter hands over clockwise-positive sweeps; TDraw keeps counter-clockwise-positive ones.
    void SaveArcDraw(TDraw* Draw, const QString& code, const TVec2& centerPoint, float Radius, float RadiuX,
                     float beginAngle, float sweepAngle, int& countA);
    void PushPointF(const TVec2& pontF) { F_stack.push_back(pontF); }
    // The last pushed position, a zero vector when the stack is empty.
    TVec2 PopPointF();

    const QString& FileName() const { return F_FileName; }
    const QString& FontType() const { return F_FontType; }
    const QString& Version() const { return F_Version; }
    const QString& HeadInfo() const { return F_HeadInfo; }
    int FontCount() const { return F_FontCount; }
    int TopHeight() const { return F_TopHeight; }
    int BottomHeight() const { return F_BottomHeight; }
    int HorizontalAndVerticalType() const { return F_HorizontalAndVerticalType; }
    const std::vector<OneArrayByte>& Defines() const { return FontDefine; }
    // The registered codes (upper-case), in no particular order.
    QStringList Codes() const { return F_FontDefineList.keys(); }

    // Nested sub-shapes deeper than this are not followed.
    static constexpr int MaxShapeDepth = 16;
    // Commands one character may run, sub-shapes included.
    static constexpr int MaxCommands = 1 << 20;

    QString F_FileName;
    QString F_FontType;
    QString F_Version;
    QString F_HeadInfo;
    int F_FontCount = 0;
    int F_TopHeight = 0;
    int F_BottomHeight = 0;
    int F_HorizontalAndVerticalType = 0;

private:
    struct TRun;
    TVec2 Interpret(TRun& run, const QString& code, const OneArrayByte& def, const TVec2& BeginPoint, float Height,
                    float Width, bool IsToCompWidth, bool& IsDraw, TDraw* Draw, int depth);
    void Register(uint16_t number, const QByteArray& def);
    void ReadInfoRecord();
    void ParseShapeFont(const QByteArray& data, qsizetype body);
    void ParseBigFont(const QByteArray& data, qsizetype body);
    void ParseUniFont(const QByteArray& data, qsizetype body);

    QHash<QString, int> F_FontDefineList;  // code -> row of FontDefine
    std::vector<TVec2> F_stack;
    std::vector<OneArrayByte> FontDefine;
    QHash<QString, TDraw*> BufferDraw;
    std::vector<std::unique_ptr<TDraw>> FOwnedDraws;
    std::mutex FLock;  // the character cache and the interpreter's stack
};

// A shape number as its code: four upper-case hexadecimal digits.
QString ShxCode(uint16_t number);
