// The advance widths of TrueType faces, for texts whose style names a
// TrueType font: their SHX strokes are laid out at the face's widths. Only
// the font library's metrics are read (no glyph is drawn). The face is the
// named file when the font folder holds it, else a free face with the same
// metrics (Liberation for the Windows Latin faces, Noto Sans CJK for the
// Chinese ones).
#pragma once

#include <QHash>
#include <QString>

#include <map>
#include <memory>
#include <mutex>

class TTrueTypeFace {
public:
    ~TTrueTypeFace();
    TTrueTypeFace(const TTrueTypeFace&) = delete;
    TTrueTypeFace& operator=(const TTrueTypeFace&) = delete;

    // Opens the face of that file (in a collection the one whose family is
    // Family, the first when Family is empty); nil when it cannot be read or
    // has no capital X to take the height from. A face standing in for
    // another takes that one's capital height (CapEm, in ems; 0: its own X's)
    // and its advances times AdvanceScale.
    static std::unique_ptr<TTrueTypeFace> Open(const QString& Path, const QString& Family = QString(),
                                               double CapEm = 0, double AdvanceScale = 1);

    // The advance of the character in text heights (a text's height is the
    // face's capital height, as in the CAD program); -1 when the face lacks it.
    double Advance(char32_t c);

private:
    TTrueTypeFace() = default;
    void* FLibrary = nullptr;  // FT_Library
    void* FFace = nullptr;     // FT_Face
    double FCapHeight = 0;     // font units
    double FAdvanceScale = 1;
    std::mutex FLock;
    QHash<char32_t, double> FAdvances;
};

// The faces by font file name, opened once each.
class TTrueTypeFaces {
public:
    // FontDir: where a named face is looked for first (the SHX font folder).
    explicit TTrueTypeFaces(const QString& FontDir);
    ~TTrueTypeFaces();

    // Whether a style's font file names a TrueType face: a .ttf, .ttc or .otf
    // file, or a name of the substitution table given without extension.
    static bool IsTrueTypeName(const QString& FontFile);
    // Whether the file's extension is .ttf, .ttc or .otf (any letter case).
    static bool HasTrueTypeExtension(const QString& FontFile);
    // The face for a style's font file; nil when it is no TrueType name or
    // neither the face nor a substitute can be read.
    TTrueTypeFace* Face(const QString& FontFile);
    // Where the substitute of a font file is looked for, the family in it
    // (empty: the file's first face), the named face's capital height in ems
    // (0: the substitute's own) and its advances against the substitute's;
    // empty paths when the name has none.
    static QStringList SubstitutePaths(const QString& FontFile, QString& Family, double& CapEm,
                                       double& AdvanceScale);

private:
    QString FFontDir;
    std::mutex FLock;
    std::map<QString, TTrueTypeFace*> FByName;                 // lower-cased file name -> face (nil: none)
    std::map<QString, std::unique_ptr<TTrueTypeFace>> FOwned;  // path and family -> face
};
