/*
 * Measures characters of TrueType fonts with FreeType, in multiples of the capital height.
 * TTrueTypeFaces::Face turns a font file name into a face: it tries the font folder first, then
 * the paths SubstitutePaths takes from the table, and remembers the outcome by name.
 * TTrueTypeFace::Open loads the face and fixes its capital height, which Advance then divides by.
 * The two classes have a lock each, one for the face maps and one for a face's glyph slot and its
 * cached widths.
 */
#include "TrueTypeMetrics.h"

#include <QDir>
#include <QFileInfo>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

FT_Library Lib(void* p) { return static_cast<FT_Library>(p); }
FT_Face Face(void* p) { return static_cast<FT_Face>(p); }

// A font file's stem, lower-cased ("Arial.TTF" -> "arial").
QString Stem(const QString& file)
{
    const QString name = QFileInfo(file).fileName().toLower();
    // Cuts at the first dot, not the last: "a.b.ttf" gives "a".
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

struct TSubstitute {
    const char* Stems;   // blank-separated stems of the Windows faces
    const char* File;    // the free face with their metrics
    const char* Family;  // its family in a collection
    // The Windows face's capital height in ems (the CAD program makes it the
    // text height; the free faces' capitals are not as tall), 0 for the
    // free face's own, and its advance against the free face's.
    double CapEm = 0, AdvanceScale = 1;
};

const char* const LiberationDirs[] = {"/usr/share/fonts/truetype/liberation2/",
                                      "/usr/share/fonts/truetype/liberation/"};
const char* const NotoDirs[] = {"/usr/share/fonts/opentype/noto/", "/usr/share/fonts/truetype/noto/"};

// The Windows faces drawings name most and the free faces that stand in for them.
// Arial's capitals are 1467 of its 2048 units, Times New Roman's 1356, Courier
// New's 1170, Consolas's 1307 (its advance 1126, Liberation Mono's 1229).
constexpr double ArialCap = 1467.0 / 2048, TimesCap = 1356.0 / 2048, CourierCap = 1170.0 / 2048,
                 ConsolasCap = 1307.0 / 2048, ConsolasAdvance = 1126.0 / 1229;
// The first row that lists the stem wins. In the long row the blank before the line break matters:
// without it the two joined literals would merge two stems into one.
const TSubstitute Substitutes[] = {
    {"arial arialn", "LiberationSans-Regular.ttf", "", ArialCap},
    {"arialbd arialnb", "LiberationSans-Bold.ttf", "", ArialCap},
    {"ariali arialni", "LiberationSans-Italic.ttf", "", ArialCap},
    {"arialbi arialnbi", "LiberationSans-BoldItalic.ttf", "", ArialCap},
    {"consola", "LiberationMono-Regular.ttf", "", ConsolasCap, ConsolasAdvance},
    {"consolab", "LiberationMono-Bold.ttf", "", ConsolasCap, ConsolasAdvance},
    {"consolai", "LiberationMono-Italic.ttf", "", ConsolasCap, ConsolasAdvance},
    {"consolaz", "LiberationMono-BoldItalic.ttf", "", ConsolasCap, ConsolasAdvance},
    {"cour lucon", "LiberationMono-Regular.ttf", "", CourierCap},
    {"courbd", "LiberationMono-Bold.ttf", "", CourierCap},
    {"couri", "LiberationMono-Italic.ttf", "", CourierCap},
    {"courbi", "LiberationMono-BoldItalic.ttf", "", CourierCap},
    {"times", "LiberationSerif-Regular.ttf", "", TimesCap},
    {"timesbd", "LiberationSerif-Bold.ttf", "", TimesCap},
    {"timesi", "LiberationSerif-Italic.ttf", "", TimesCap},
    {"timesbi", "LiberationSerif-BoldItalic.ttf", "", TimesCap},
    {"simsun nsimsun simhei msyh msyhl simkai simfang simli simyou kaiti fangsong stsong stxihei stkaiti stfangso "
     "stzhongs sthupo stxinwei stliti dengxian deng mingliu pmingliu",
     "NotoSansCJK-Regular.ttc", "Noto Sans CJK SC"},
    {"msyhbd simheibd dengb", "NotoSansCJK-Bold.ttc", "Noto Sans CJK SC"},
};

} // namespace

// The face goes before the library it was made from. Either may be null, because Open drops a
// half-built object on its early returns.
TTrueTypeFace::~TTrueTypeFace()
{
    if (FFace)
        FT_Done_Face(Face(FFace));
    if (FLibrary)
        FT_Done_FreeType(Lib(FLibrary));
}

std::unique_ptr<TTrueTypeFace> TTrueTypeFace::Open(const QString& Path, const QString& Family, double CapEm,
                                                   double AdvanceScale)
{
    // Owning the object from the start lets every early return below release the library and the
    // face through the destructor.
    std::unique_ptr<TTrueTypeFace> f(new TTrueTypeFace());
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib))
        return nullptr;
    f->FLibrary = lib;
    const QByteArray path = QFile::encodeName(Path);
    FT_Face probe = nullptr;
    // Index -1 opens no usable face but reports how many the file holds; the probe still has to be
    // released.
    if (FT_New_Face(lib, path.constData(), -1, &probe))
        return nullptr;
    const FT_Long count = probe->num_faces;
    FT_Done_Face(probe);
    // A face that cannot be opened is skipped and one of another family is closed at once, so at
    // most one stays open.
    for (FT_Long i = 0; i < count && !f->FFace; ++i) {
        FT_Face face = nullptr;
        if (FT_New_Face(lib, path.constData(), i, &face))
            continue;
        if (Family.isEmpty() || QString::fromUtf8(face->family_name) == Family)
            f->FFace = face;
        else
            FT_Done_Face(face);
    }
    if (!f->FFace)
        return nullptr;
    FT_Face face = Face(f->FFace);
    // the height of a capital X above the base line, as the reference
    // renderer measures it
    const FT_UInt x = FT_Get_Char_Index(face, 'X');
    // Glyph 0 means the font has no such character. An X is required even when CapEm supplies the
    // height. FT_LOAD_NO_SCALE keeps the metrics in font units, the unit of FCapHeight.
    if (x == 0 || FT_Load_Glyph(face, x, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING))
        return nullptr;
    FT_Glyph_Metrics& m = face->glyph->metrics;
    // With CapEm 1467/2048 and 2048 units to the em the height is 1467 units, whatever the
    // substitute's own X measures.
    f->FCapHeight = CapEm > 0 ? CapEm * double(face->units_per_EM) : double(m.horiBearingY);
    f->FAdvanceScale = AdvanceScale;
    if (f->FCapHeight <= 0)
        return nullptr;
    return f;
}

double TTrueTypeFace::Advance(char32_t c)
{
    // Loading a glyph overwrites the face's single glyph slot, so the lock covers the load as well
    // as the cache.
    std::lock_guard<std::mutex> g(FLock);
    if (const auto it = FAdvances.constFind(c); it != FAdvances.constEnd())
        return it.value();
    FT_Face face = Face(FFace);
    double a = -1;
    const FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(c));
    if (glyph != 0 && !FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING))
        a = double(face->glyph->metrics.horiAdvance) * FAdvanceScale / FCapHeight;
    // The -1 of a missing character is cached too, so the font is not asked again.
    FAdvances.insert(c, a);
    return a;
}

TTrueTypeFaces::TTrueTypeFaces(const QString& FontDir) : FFontDir(FontDir) {}

TTrueTypeFaces::~TTrueTypeFaces() = default;

bool TTrueTypeFaces::HasTrueTypeExtension(const QString& FontFile)
{
    const QString s = QFileInfo(FontFile).suffix().toLower();
    return s == QLatin1String("ttf") || s == QLatin1String("ttc") || s == QLatin1String("otf");
}

bool TTrueTypeFaces::IsTrueTypeName(const QString& FontFile)
{
    if (FontFile.isEmpty())
        return false;
    if (HasTrueTypeExtension(FontFile))
        return true;
    // Another extension rules the name out, as in "txt.shx"; a name without one, such as "arial",
    // has to be in the table.
    if (!QFileInfo(FontFile).suffix().isEmpty())
        return false;
    QString family;
    double cap = 0, scale = 1;
    return !SubstitutePaths(FontFile, family, cap, scale).isEmpty();
}

QStringList TTrueTypeFaces::SubstitutePaths(const QString& FontFile, QString& Family, double& CapEm,
                                            double& AdvanceScale)
{
    const QString stem = Stem(FontFile);
    QStringList out;
    // The outputs are reset first, so a name without a substitute leaves no family, height 0 and
    // scale 1.
    Family.clear();
    CapEm = 0;
    AdvanceScale = 1;
    for (const TSubstitute& s : Substitutes) {
        // Compares whole stems, so "ari" does not match "arial".
        if (!QString::fromLatin1(s.Stems).split(QLatin1Char(' ')).contains(stem))
            continue;
        Family = QString::fromLatin1(s.Family);
        CapEm = s.CapEm;
        AdvanceScale = s.AdvanceScale;
        // An empty family marks a Liberation row, a named one a Noto collection. The paths come in
        // order of preference and are not checked for existence here.
        if (Family.isEmpty())
            for (const char* d : LiberationDirs)
                out << QString::fromLatin1(d) + QString::fromLatin1(s.File);
        else
            for (const char* d : NotoDirs)
                out << QString::fromLatin1(d) + QString::fromLatin1(s.File);
        break;
    }
    return out;
}

TTrueTypeFace* TTrueTypeFaces::Face(const QString& FontFile)
{
    if (!IsTrueTypeName(FontFile))
        return nullptr;
    // The extension stays in the key: "arial" and "arial.ttf" are resolved separately, though both
    // may end at one face in FOwned.
    const QString key = QFileInfo(FontFile).fileName().toLower();
    std::lock_guard<std::mutex> g(FLock);
    if (const auto it = FByName.find(key); it != FByName.end())
        return it->second;
    auto open = [&](const QString& path, const QString& family, double cap, double scale) -> TTrueTypeFace* {
        // Height and scale belong to the identity, since one file serves several fonts:
        // LiberationMono-Regular.ttf stands in for both "consola" and "cour" with different
        // capital heights.
        const QString id = QStringLiteral("%1\n%2\n%3\n%4").arg(path, family).arg(cap).arg(scale);
        if (const auto it = FOwned.find(id); it != FOwned.end())
            return it->second.get();
        if (!QFileInfo::exists(path))
            return nullptr;
        std::unique_ptr<TTrueTypeFace> f = TTrueTypeFace::Open(path, family, cap, scale);
        TTrueTypeFace* p = f.get();
        FOwned.emplace(id, std::move(f));  // a face that failed is not tried again
        return p;
    };
    TTrueTypeFace* face = nullptr;
    // the named face itself, where the font folder holds it (any letter case)
    if (!FFontDir.isEmpty()) {
        const QString stem = Stem(FontFile);
        const QStringList files =
            QDir(FFontDir).entryList({QStringLiteral("*.ttf"), QStringLiteral("*.ttc"), QStringLiteral("*.otf")},
                                     QDir::Files, QDir::Name);
        // A name with an extension must match the whole file name, one without only the stem. When
        // a matching file cannot be opened, the search goes on to the next.
        for (const QString& f : files)
            if (HasTrueTypeExtension(FontFile) ? f.compare(QFileInfo(FontFile).fileName(), Qt::CaseInsensitive) == 0
                                               : Stem(f) == stem) {
                if ((face = open(QDir(FFontDir).filePath(f), QString(), 0, 1)))
                    break;
            }
    }
    // else the free face with its metrics; a face the table does not know
    // is measured as the common sans face
    if (!face) {
        QString family;
        double cap = 0, scale = 1;
        QStringList paths = SubstitutePaths(FontFile, family, cap, scale);
        // Reached with names such as "foo.ttf": a name without an extension passed IsTrueTypeName
        // only because the table has it.
        if (paths.isEmpty())
            paths = SubstitutePaths(QStringLiteral("arial"), family, cap, scale);
        for (const QString& p : paths)
            if ((face = open(p, family, cap, scale)))
                break;
    }
    // Null is stored as well, so a failed name is not searched for again. The plain pointer stays
    // valid because FOwned keeps the face until this object is destroyed.
    FByName.emplace(key, face);
    return face;
}
