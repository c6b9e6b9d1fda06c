#include "PdfDevice.h"

#include "LogUtils.h"
#include "Prompt.h"
#include "PrintTableBase.h"
#include "SysIni.h"
#include "SysUtils.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGlyphRun>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QVBoxLayout>
#include <QtEndian>

// Only the shared-pointer interface of qpdf is used.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// Radical (U+2E80..U+2FDF) to unified ideograph, from the Unicode data.
const std::map<char32_t, char32_t>& EquivalentTable()
{
    static const std::map<char32_t, char32_t> table = [] {
        std::map<char32_t, char32_t> t;
        static const struct {
            char32_t First, Last, To;
        } ranges[] = {
#include "EquivalentIdeographs.inc"
        };
        for (const auto& r : ranges)
            for (char32_t c = r.First; c <= r.Last; ++c)
                t[c] = r.To;
        return t;
    }();
    return table;
}

// The text Qt named a glyph by (one code point), mended: the character the
// glyph was drawn for when that is known and one (the file's own record),
// else the ideograph a radical stands for; control codes read as spaces.
char32_t MendedText(char32_t c, const std::map<char32_t, std::vector<char32_t>>* drawn)
{
    char32_t to = c;
    const auto it = drawn ? drawn->find(c) : decltype(drawn->end()){};
    if (drawn && it != drawn->end() && it->second.size() == 1)
        to = it->second.front();
    else if (c >= 0x2E80 && c <= 0x2FDF && !(drawn && it != drawn->end()))
        to = EquivalentUnifiedIdeograph(c);
    return to < 0x20 ? char32_t(0x20) : to;
}

QString Utf16Hex(char32_t c)
{
    QString out;
    for (QChar u : QString::fromUcs4(&c, 1))
        out += QStringLiteral("%1").arg(u.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return out;
}

// The UTF-16BE hex of one destination of a ToUnicode map, mended.
QString MendDestination(const QString& hex, const std::map<char32_t, std::vector<char32_t>>* drawn)
{
    if (hex.size() != 4)
        return hex;
    bool ok = false;
    const char32_t c = hex.toUInt(&ok, 16);
    if (!ok)
        return hex;
    const char32_t to = MendedText(c, drawn);
    return to == c ? hex : Utf16Hex(to);
}

// A CMap read line by line: the bfchar or bfrange section a line of
// entries stands in, and its hex tokens.
enum TCMapSection { none, chars, ranges };
struct TCMapReader {
    TCMapSection Section = none;
    QStringList Tokens;
    // Reads line; true when it is an entry line of a section (Tokens set).
    bool Read(const QString& line)
    {
        static const QRegularExpression hexToken(QStringLiteral("<([0-9A-Fa-f]*)>"));
        const QString t = line.trimmed();
        if (t.endsWith(QLatin1String("beginbfchar")))
            Section = chars;
        else if (t.endsWith(QLatin1String("beginbfrange")))
            Section = ranges;
        else if (t == QLatin1String("endbfchar") || t == QLatin1String("endbfrange"))
            Section = none;
        else if (Section != none) {
            Tokens.clear();
            for (auto it = hexToken.globalMatch(line); it.hasNext();)
                Tokens << it.next().captured(1);
            return true;
        }
        return false;
    }
};

// Rewrites the destinations of the bfchar and bfrange sections of a CMap.
std::string MendToUnicode(const std::string& cmap, const std::map<char32_t, std::vector<char32_t>>* drawn)
{
    const QStringList lines = QString::fromLatin1(cmap.data(), qsizetype(cmap.size())).split(QLatin1Char('\n'));
    static const QRegularExpression hexToken(QStringLiteral("<([0-9A-Fa-f]*)>"));
    QStringList out;
    TCMapReader reader;
    for (const QString& line : lines) {
        if (reader.Read(line)) {
            const TCMapSection section = reader.Section;
            const QStringList& tokens = reader.Tokens;
            const int sources = section == chars ? 1 : 2;
            if (tokens.size() > sources) {
                // A range with one start destination counts up from it: spelled out when any value needs mending.
                if (section == ranges && !line.contains(QLatin1Char('[')) && tokens.size() == 3) {
                    const uint a = tokens[0].toUInt(nullptr, 16), b = tokens[1].toUInt(nullptr, 16);
                    const uint d = tokens[2].toUInt(nullptr, 16);
                    bool mend = false;
                    for (uint k = 0; tokens[2].size() == 4 && a + k <= b && k < 0x10000; ++k)
                        mend = mend || MendedText(d + k, drawn) != d + k;
                    if (mend) {
                        QString arr = QStringLiteral("<%1> <%2> [").arg(tokens[0], tokens[1]);
                        for (uint k = 0; a + k <= b; ++k)
                            arr += QLatin1Char('<') +
                                   MendDestination(QStringLiteral("%1").arg(d + k, 4, 16, QLatin1Char('0')), drawn) +
                                   QStringLiteral("> ");
                        out << arr + QLatin1Char(']');
                        continue;
                    }
                    out << line;
                    continue;
                }
                QString rebuilt = line;
                // Destinations follow the sources: replace from the end so positions stay valid.
                auto matches = hexToken.globalMatch(line);
                std::vector<QRegularExpressionMatch> all;
                while (matches.hasNext())
                    all.push_back(matches.next());
                for (int i = int(all.size()) - 1; i >= sources; --i)
                    rebuilt.replace(all[size_t(i)].capturedStart(1), all[size_t(i)].capturedLength(1),
                                    MendDestination(all[size_t(i)].captured(1), drawn));
                out << rebuilt;
                continue;
            }
        }
        out << line;
    }
    const QByteArray bytes = out.join(QLatin1Char('\n')).toLatin1();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

std::string Utf8(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

QString PdfDate(const QDateTime& t)
{
    const int offset = t.offsetFromUtc() / 60;
    return t.toString(QStringLiteral("'D:'yyyyMMddHHmmss")) +
           (offset == 0 ? QStringLiteral("Z")
                        : QStringLiteral("%1%2'%3'")
                              .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                              .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                              .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0')));
}

void AddOutlines(QPDF& pdf, const std::vector<TPdfEmfDevice::TOutline>& outlines)
{
    if (outlines.empty())
        return;
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (pages.empty())
        return;
    QPDFObjectHandle root = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
    std::vector<QPDFObjectHandle> items;
    std::vector<std::vector<size_t>> children(outlines.size() + 1);  // last: top level
    for (size_t i = 0; i < outlines.size(); ++i) {
        const TPdfEmfDevice::TOutline& o = outlines[i];
        const size_t page = size_t(std::clamp(o.PageIndex, 0, int(pages.size()) - 1));
        QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(Utf8(o.Title)));
        QPDFObjectHandle dest = QPDFObjectHandle::newArray();
        dest.appendItem(pages[page].getObjectHandle());
        dest.appendItem(QPDFObjectHandle::newName("/Fit"));
        item.replaceKey("/Dest", dest);
        items.push_back(item);
        const bool underParent = o.Parent >= 0 && size_t(o.Parent) < i;
        children[underParent ? size_t(o.Parent) : outlines.size()].push_back(i);
    }
    auto link = [&](QPDFObjectHandle parent, const std::vector<size_t>& kids) {
        if (kids.empty())
            return;
        parent.replaceKey("/First", items[kids.front()]);
        parent.replaceKey("/Last", items[kids.back()]);
        parent.replaceKey("/Count", QPDFObjectHandle::newInteger(int64_t(kids.size())));
        for (size_t k = 0; k < kids.size(); ++k) {
            QPDFObjectHandle item = items[kids[k]];
            item.replaceKey("/Parent", parent);
            if (k > 0)
                item.replaceKey("/Prev", items[kids[k - 1]]);
            if (k + 1 < kids.size())
                item.replaceKey("/Next", items[kids[k + 1]]);
        }
    };
    link(root, children.back());
    for (size_t i = 0; i < outlines.size(); ++i)
        link(items[i], children[i]);
    pdf.getRoot().replaceKey("/Outlines", root);
}

// The face a font of the file draws with: its name without a subset's tag.
QByteArray FaceNameOf(QPDFObjectHandle font)
{
    QPDFObjectHandle base = font.getKey("/BaseFont");
    if (!base.isName())
        return QByteArray();
    QByteArray name = QByteArray::fromStdString(base.getName()).mid(1);
    if (name.size() > 7 && name.at(6) == '+')
        name = name.mid(7);
    return name;
}

// The destinations of a CMap's bfchar and bfrange sections by source code:
// one code point of the plane each, 0 for any other destination.
std::map<uint, char32_t> CMapDestinations(const std::string& cmap)
{
    std::map<uint, char32_t> out;
    auto one = [](const QString& hex) { return hex.size() == 4 ? char32_t(hex.toUInt(nullptr, 16)) : char32_t(0); };
    TCMapReader reader;
    for (const QString& line : QString::fromLatin1(cmap.data(), qsizetype(cmap.size())).split(QLatin1Char('\n'))) {
        if (reader.Read(line)) {
            const TCMapSection section = reader.Section;
            const QStringList& tokens = reader.Tokens;
            if (section == chars && tokens.size() == 2) {
                out[tokens[0].toUInt(nullptr, 16)] = one(tokens[1]);
            } else if (section == ranges && tokens.size() >= 3) {
                const uint a = tokens[0].toUInt(nullptr, 16), b = tokens[1].toUInt(nullptr, 16);
                const bool array = line.contains(QLatin1Char('['));
                for (uint k = 0; a + k <= b && k < 0x10000; ++k)
                    out[a + k] = array ? (qsizetype(k) + 2 < tokens.size() ? one(tokens[int(k) + 2]) : 0)
                                       : (tokens[2].size() == 4 ? char32_t(tokens[2].toUInt(nullptr, 16) + k) : 0);
            }
        }
    }
    return out;
}

// How many glyphs the embedded TrueType subset of a Type0 font holds (its
// "maxp" table); -1 when it has none that can be read.
int EmbeddedGlyphCount(QPDFObjectHandle font)
{
    QPDFObjectHandle kids = font.getKey("/DescendantFonts");
    if (!kids.isArray() || kids.getArrayNItems() < 1)
        return -1;
    QPDFObjectHandle file = kids.getArrayItem(0).getKey("/FontDescriptor").getKey("/FontFile2");
    if (!file.isStream())
        return -1;
    const std::shared_ptr<Buffer> data = file.getStreamData(qpdf_dl_generalized);
    const auto* d = reinterpret_cast<const uchar*>(data->getBuffer());
    const size_t n = data->getSize();
    if (n < 12)
        return -1;
    const int tables = qFromBigEndian<quint16>(d + 4);
    for (int i = 0; i < tables && 12 + size_t(i + 1) * 16 <= n; ++i) {
        const uchar* r = d + 12 + i * 16;
        const quint32 offset = qFromBigEndian<quint32>(r + 8);
        if (std::memcmp(r, "maxp", 4) == 0 && size_t(offset) + 6 <= n)
            return qFromBigEndian<quint16>(d + offset + 4);
    }
    return -1;
}

// Qt leaves the glyphs of characters beyond the Basic Multilingual Plane out
// of a font's text map (it names glyphs by code points of the plane only),
// so readers take them for U+FFFD. The device's record of the face's glyphs
// in the order first drawn is the order of the subset's glyph numbers: each
// such glyph gets its character as a UTF-16 surrogate pair. Only where that
// record agrees with every glyph the map names and the subset holds all the
// glyphs recorded; else the map is left as Qt wrote it.
std::string AddUnnamedGlyphs(const std::string& qtMap, const std::string& mended, const std::vector<TPdfGlyphUse>& order,
                             int glyphs)
{
    if (glyphs < int(order.size()) + 1)
        return mended;
    const std::map<uint, char32_t> named = CMapDestinations(qtMap);
    QStringList entries;
    for (size_t k = 0; k < order.size(); ++k) {
        const uint code = uint(k + 1);
        const auto it = named.find(code);
        const TPdfGlyphUse& g = order[k];
        if (g.Named != 0) {
            if (it == named.end() || (it->second != g.Named && it->second != 0))
                return mended;
            continue;
        }
        if (it != named.end() && it->second != 0xFFFD)
            return mended;
        if (g.Drawn.size() == 1 && g.Drawn.front() > 0xFFFF)
            entries << QStringLiteral("<%1> <%2>").arg(code, 4, 16, QLatin1Char('0')).arg(Utf16Hex(g.Drawn.front())).toUpper();
    }
    if (entries.isEmpty())
        return mended;
    QString add;
    // At most 100 entries a section.
    for (qsizetype i = 0; i < entries.size(); i += 100) {
        const QStringList part = entries.mid(i, 100);
        add += QStringLiteral("%1 beginbfchar\n").arg(part.size()) + part.join(QLatin1Char('\n')) +
               QStringLiteral("\nendbfchar\n");
    }
    std::string out = mended;
    const size_t end = out.rfind("endcmap");
    if (end == std::string::npos)
        return mended;
    out.insert(end, add.toStdString());
    return out;
}

// Every ToUnicode map of the file, mended with what was drawn in each face;
// true when one changed.
bool MendToUnicodeMaps(QPDF& pdf, const TPdfGlyphTexts& drawn)
{
    bool changed = false;
    // A face two fonts of the file draw with: their glyph numbers are not told apart.
    std::map<QByteArray, int> fonts;
    for (QPDFObjectHandle obj : pdf.getAllObjects())
        if (obj.isDictionary() && obj.hasKey("/ToUnicode"))
            ++fonts[FaceNameOf(obj)];
    for (QPDFObjectHandle obj : pdf.getAllObjects()) {
        if (!obj.isDictionary() || !obj.hasKey("/ToUnicode"))
            continue;
        QPDFObjectHandle map = obj.getKey("/ToUnicode");
        if (!map.isStream())
            continue;
        const QByteArray name = FaceNameOf(obj);
        const auto face = drawn.Named.find(name);
        const std::shared_ptr<Buffer> data = map.getStreamData(qpdf_dl_generalized);
        const std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        std::string mended = MendToUnicode(text, face == drawn.Named.end() ? nullptr : &face->second);
        if (const auto order = drawn.Order.find(name); order != drawn.Order.end() && fonts[name] == 1)
            mended = AddUnnamedGlyphs(text, mended, order->second, EmbeddedGlyphCount(obj));
        if (mended != text) {
            map.replaceStreamData(mended, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
            changed = true;
        }
    }
    return changed;
}

// A file Qt wrote is read as it is: one it could not write whole (a full
// disk) fails, rather than being mended into a file missing pages, and the
// library's notes stay off the error output.
void QuietPdf(QPDF& pdf)
{
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
}

// Writes pdf into file. qpdf writes through a buffered stream and does not
// look at how its last writes went (a full disk left a cut file that was
// taken for a finished one): the stream is flushed and closed here, and a
// short write fails.
void WriteChecked(QPDF& pdf, const QString& file, const std::function<void(QPDFWriter&)>& setup)
{
    const QByteArray name = QFile::encodeName(file);
    FILE* f = std::fopen(name.constData(), "wb");
    if (!f)
        throw std::runtime_error(name.toStdString() + ": " + std::strerror(errno));
    try {
        QPDFWriter w(pdf);
        w.setOutputFile(name.constData(), f, false);
        setup(w);
        w.write();
    } catch (...) {
        std::fclose(f);
        throw;
    }
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    if (std::fclose(f) != 0 || !flushed)
        throw std::runtime_error(name.toStdString() + ": the file could not be written whole");
}

}  // namespace

void MendPdfTextFile(const QString& file, const TPdfGlyphTexts& drawn)
{
    const QFileInfo target(file);
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    try {
        QPDF pdf;
        QuietPdf(pdf);
        pdf.processFile(QFile::encodeName(file).constData());
        if (!MendToUnicodeMaps(pdf, drawn))
            return;
        if (!temp.open())
            throw std::runtime_error("no temporary file beside " + Utf8(file));
        temp.close();
        WriteChecked(pdf, temp.fileName(), [](QPDFWriter& w) { w.setStreamDataMode(qpdf_s_compress); });
    } catch (const std::exception&) {
        // Said while the partial files still take their room.
        if (const QString why = WriteFailureReason(target.absolutePath()); !why.isEmpty())
            throw Exception(QStringLiteral("无法写入 %1：%2").arg(file, why));
        throw;
    }
    if (const TOutputStatus s = ReplaceOutput(temp.fileName(), file); !s.Ok)
        throw Exception(s.Reason);
    temp.setAutoRemove(false);
}

char32_t EquivalentUnifiedIdeograph(char32_t c)
{
    const auto& t = EquivalentTable();
    const auto it = t.find(c);
    return it == t.end() ? c : it->second;
}

QString PdfOwnerPassword()
{
    return RegSysIni().ReadString(QStringLiteral("System\\Print"), QStringLiteral("PdfOwnerPassword"),
                                  QStringLiteral("53817"));
}

void FinishPdfFile(const QString& source, const QString& target, const TPdfFinishOptions& options)
{
    // Parsed through a mapping of the file: read through the file, each
    // object cost a seek and a read of its own. The mapping outlives pdf.
    QFile in(source);
    const uchar* mapped = in.open(QIODevice::ReadOnly) && in.size() > 0 ? in.map(0, in.size()) : nullptr;
    QPDF pdf;
    QuietPdf(pdf);
    if (mapped)
        pdf.processMemoryFile(QFile::encodeName(source).constData(), reinterpret_cast<const char*>(mapped),
                              size_t(in.size()));
    else
        pdf.processFile(QFile::encodeName(source).constData());
    QPDFObjectHandle root = pdf.getRoot();
    root.replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
    root.replaceKey("/PageLayout", QPDFObjectHandle::newName("/SinglePage"));
    QPDFObjectHandle info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(Utf8(options.Title)));
    info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(Utf8(options.Creator)));
    info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(Utf8(options.Creator)));
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(Utf8(PdfDate(options.Created))));
    info.replaceKey("/Author", QPDFObjectHandle::newString(""));
    info.replaceKey("/Keywords", QPDFObjectHandle::newString(""));
    pdf.getTrailer().replaceKey("/Info", info);
    MendToUnicodeMaps(pdf, options.Glyphs);
    AddOutlines(pdf, options.Outlines);
    const std::string owner = Utf8(options.OwnerPassword);
    WriteChecked(pdf, target, [&](QPDFWriter& w) {
        w.setR6EncryptionParameters("", owner.c_str(), true, true, false, false, false, false, qpdf_r3p_full, true);
    });
}

// ---------------------------------------------------------------- the device

TPdfEmfDevice::TPdfEmfDevice(const QString& pdfFileName, TPrinter* printer)
    : FTarget(pdfFileName), FScratch(8, 8, QImage::Format_RGB32), FCanvas(&FScratch),
      FCreated(QDateTime::currentDateTime())
{
    FFileName = pdfFileName;
    const QFileInfo target(pdfFileName);
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    temp.setAutoRemove(false);
    if (temp.open())
        FTempFile = temp.fileName();
    FWriter = std::make_unique<QPdfWriter>(FTempFile);
    FWriter->setResolution(Resolution);
    FWriter->setCreator(S("Korvane Oqx.Net"));
    FCanvas.Font().SetPixelsPerInch(Resolution);
    // The check box is drawn in the current face like any other character.
    FCheckBoxInSymbolFace = false;
    FNoteGlyphs = true;
    TPrinter& p = printer ? *printer : ::Printer();
    FOrientation = p.Orientation();
    SheetPixels(p, FPageWidth, FPageHeight);
    SetOrientation(FOrientation);
}

void TPdfEmfDevice::SheetPixels(TPrinter& printer, int& Width, int& Height)
{
    // A PDF page is the whole sheet: no printer margins to leave out. The
    // printable area stands in only when the paper is unknown.
    const TPrinterGeometry g = printer.Geometry();
    if (g.HasDeviceMode && g.PaperWidth >= 200 && g.PaperLength >= 200) {
        Width = int(std::lround(double(g.PaperWidth) * Resolution / 254));
        Height = int(std::lround(double(g.PaperLength) * Resolution / 254));
    } else {
        const int ppi = std::max(1, printer.Canvas()->Font().PixelsPerInch());
        Width = int(std::lround(double(printer.PageWidth()) * Resolution / ppi));
        Height = int(std::lround(double(printer.PageHeight()) * Resolution / ppi));
        if (printer.Orientation() == poLandscape)
            std::swap(Width, Height);
    }
}

TPdfEmfDevice::~TPdfEmfDevice()
{
    if (FFinished || FAborted)
        return;
    // Released without Finish: a failure reaches the user as one of Finish would.
    const TOutputStatus s = Finish();
    if (!s.Ok)
        PromptMessageBox(FTarget + QStringLiteral(": ") + s.Reason, QStringLiteral("提示"), MB_OK | MB_ICONERROR);
}

void TPdfEmfDevice::ApplyPageLayout()
{
    const bool landscape = FOrientation == poLandscape;
    // The page in whole points, rounded: A4 is 595 × 842.
    const int w = int(std::lround((landscape ? FPageHeight : FPageWidth) * 72.0 / Resolution));
    const int h = int(std::lround((landscape ? FPageWidth : FPageHeight) * 72.0 / Resolution));
    const QPageSize size(QSize(std::min(w, h), std::max(w, h)), QString(), QPageSize::ExactMatch);
    FWriter->setPageLayout(QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                       QMarginsF(0, 0, 0, 0), QPageLayout::Point));
}

void TPdfEmfDevice::SetOrientation(TPrinterOrientation Orientation)
{
    FOrientation = Orientation;
    if (!FFinished && !FAborted)
        ApplyPageLayout();
}

int TPdfEmfDevice::GetPageWidth() { return FOrientation == poLandscape ? FPageHeight : FPageWidth; }
int TPdfEmfDevice::GetPageHeight() { return FOrientation == poLandscape ? FPageWidth : FPageHeight; }

void TPdfEmfDevice::BeginDoc()
{
    if (FBegun || FFinished || FAborted)
        return;
    if (FTempFile.isEmpty())
        throw Exception(S("保存文件: ") + FTarget + S(" 失败"));
    ApplyPageLayout();
    FPainter = std::make_unique<QPainter>();
    if (!FPainter->begin(FWriter.get())) {
        FPainter.reset();
        throw Exception(S("保存文件: ") + FTarget + S(" 失败"));
    }
    FBegun = true;
    FPageCount = 1;
    const int ppi = FCanvas.Font().PixelsPerInch();
    FCanvas.SetPainter(FPainter.get());
    FCanvas.Font().SetPixelsPerInch(ppi);
}

void TPdfEmfDevice::NewPage()
{
    if (!FBegun) {
        BeginDoc();
        return;
    }
    ApplyPageLayout();
    // Qt's writer says only that its file failed: a full disk ends the run here.
    if (!FWriter->newPage()) {
        const QString why = WriteFailureReason(QFileInfo(FTarget).absolutePath());
        throw Exception(QStringLiteral("无法写入 %1：%2").arg(FTarget, why.isEmpty() ? S("写入失败") : why));
    }
    ++FPageCount;
}

void TPdfEmfDevice::DrawChars(TCanvas* c, int y, const QString& run, const std::vector<int>& xs)
{
    if (!FBegun || c != &FCanvas || !DrawGlyphRuns(c, y, run, xs))
        TPrintDeviceBase::DrawChars(c, y, run, xs);
}

void TPdfEmfDevice::EndPainting()
{
    FCanvas.SetPainter(nullptr);
    FCanvas.SetImage(&FScratch);
    if (FPainter && FPainter->isActive())
        FPainter->end();
    FPainter.reset();
}

void TPdfEmfDevice::Abort()
{
    if (FFinished || FAborted)
        return;
    EndPainting();
    FWriter.reset();
    if (!FTempFile.isEmpty())
        QFile::remove(FTempFile);
    FAborted = true;
}

int TPdfEmfDevice::AddOutline(const QString& Title, int PageIndex, int Parent)
{
    FOutlines.push_back({Title, PageIndex, Parent});
    return int(FOutlines.size()) - 1;
}

TOutputStatus TPdfEmfDevice::Finish()
{
    if (FFinished)
        return {};
    if (FAborted)
        return {false, S("输出已中断")};
    TOutputStatus status;
    const QString finished = FTempFile + QStringLiteral(".done");
    try {
        if (FTempFile.isEmpty())
            throw std::runtime_error("no temporary file beside the target");
        // A document nothing was drawn on is one blank page.
        if (!FBegun)
            BeginDoc();
        FFinished = true;
        const bool ended = FPainter && FPainter->end();
        EndPainting();
        FWriter.reset();
        if (!ended)
            throw std::runtime_error("the PDF pages could not be written");
        TPdfFinishOptions o;
        o.Title = FTitle;
        o.Creator = S("Korvane Oqx.Net");
        o.Created = FCreated;
        o.OwnerPassword = PdfOwnerPassword();
        o.Outlines = FOutlines;
        o.Glyphs = FDrawnGlyphs.Texts();
        FinishPdfFile(FTempFile, finished, o);
        if (OnBeforeReplace)
            OnBeforeReplace();
        if (const TOutputStatus s = ReplaceOutput(finished, FTarget); !s.Ok)
            throw Exception(s.Reason);
    } catch (const Exception& e) {
        status = {false, e.Message()};
    } catch (const std::exception& e) {
        // Qt's writer and the finishing pass say a full disk in their own
        // words, if at all: asked while their partial files take their room.
        const QString why = WriteFailureReason(QFileInfo(FTarget).absolutePath());
        status = {false, why.isEmpty() ? QString::fromLocal8Bit(e.what()) : QStringLiteral("无法写入 %1：%2").arg(FTarget, why)};
    }
    FFinished = true;
    EndPainting();
    FWriter.reset();
    if (!FTempFile.isEmpty())
        QFile::remove(FTempFile);
    QFile::remove(finished);
    if (!status.Ok)
        TLogUtils::Error(QString(), QStringLiteral("TPdfEmfDevice.Finish"), FTarget + QStringLiteral(": ") + status.Reason);
    return status;
}

// ---------------------------------------------------------------- the range dialog

TPrintToPDFDlg::TPrintToPDFDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
{
    setWindowTitle(S("输出到PDF文件"));
    FAll = new QRadioButton(S("输出全部"), this);
    FRange = new QRadioButton(S("输出范围"), this);
    FAll->setChecked(true);
    FFrom = new QLineEdit(QStringLiteral("0"), this);
    FTo = new QLineEdit(QStringLiteral("0"), this);
    FFrom->setEnabled(false);
    FTo->setEnabled(false);
    FNoPaged = new QCheckBox(S("不输出分页"), this);
    FKeepNumber = new QCheckBox(S("保持数字格式"), this);
    FKeepNumber->hide();
    auto* ok = new QPushButton(S("确认"), this);
    auto* cancel = new QPushButton(S("放弃"), this);
    ok->setDefault(true);
    auto* range = new QHBoxLayout;
    range->addWidget(FRange);
    range->addWidget(new QLabel(S("从"), this));
    range->addWidget(FFrom);
    range->addWidget(new QLabel(S("到"), this));
    range->addWidget(FTo);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FAll);
    layout->addLayout(range);
    layout->addWidget(FNoPaged);
    layout->addWidget(FKeepNumber);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(FRange, &QRadioButton::toggled, this, [this](bool on) {
        FFrom->setEnabled(on);
        FTo->setEnabled(on);
    });
    for (QLineEdit* e : {FFrom, FTo})
        connect(e, &QLineEdit::textEdited, this, [this] { FRange->setChecked(true); });
}

namespace {
std::function<void(TPrintToPDFDlg&)> g_dlgHook;
}

void SetPrintToPDFDlgHook(std::function<void(TPrintToPDFDlg&)> hook) { g_dlgHook = std::move(hook); }

bool ExecPrintToPDFDlg(const QString& Caption, bool& AllPages, bool& NoPaged, int& FromPage, int& ToPage)
{
    TPrintToPDFDlg dlg;
    dlg.setWindowTitle(Caption);
    int result = QDialog::Rejected;
    if (g_dlgHook) {
        dlg.show();
        g_dlgHook(dlg);
        result = dlg.result();
    } else {
        result = dlg.exec();
    }
    if (result != QDialog::Accepted)
        return false;
    AllPages = dlg.AllButton()->isChecked();
    NoPaged = dlg.NoPagedBox()->isChecked();
    FromPage = StrToIntDef(dlg.FromEdit()->text().trimmed(), 1);
    ToPage = StrToIntDef(dlg.ToEdit()->text().trimmed(), 1000000);
    return true;
}

int PrintTableByDlg(TPrintTableBase* Table)
{
    bool all = true, noPaged = false;
    int from = 0, to = 0;
    if (!ExecPrintToPDFDlg(S("输出到PDF文件"), all, noPaged, from, to))
        return prrCancelled;
    Table->SetExcelNoPaged(noPaged);
    return Table->Print(all ? prAllPages : prPageNums, from, to, false);
}
