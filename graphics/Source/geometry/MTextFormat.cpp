#include "MTextFormat.h"

#include "AciPalette.h"
#include "CadCharCodes.h"

#include <algorithm>
#include <cmath>

bool TMTextRun::SameFormat(const TMTextRun& o) const
{
    return Stack.isNull() && o.Stack.isNull() && Height == o.Height && OwnColor == o.OwnColor &&
           (!OwnColor || Color.Color == o.Color.Color) && Underline == o.Underline && Overline == o.Overline &&
           StrikeThrough == o.StrikeThrough && Oblique == o.Oblique && Width == o.Width;
}

double ReadOblique(double stored, bool* Undrawable)
{
    if (Undrawable)
        *Undrawable = false;
    if (!std::isfinite(stored))
        return 0;
    const double a = std::remainder(stored, 360.0);  // [-180, 180]
    if (std::fabs(a) > MaxOblique) {
        if (Undrawable)
            *Undrawable = true;
        return 0;
    }
    return a == 0 ? 0 : a;  // no negative zero
}

namespace {

struct TToken {
    enum TKind { Char, Paragraph, Open, Close, Code, Stack } Kind;
    QString Chars;          // Char: the character (two for a surrogate pair)
    QChar Letter;           // Code: its letter; Stack: the separator (null without one)
    QString Value;          // Code: up to its ';'; Stack: the upper part
    QString Lower;          // Stack: the lower part
    qsizetype Begin, End;   // in the source
};

// Codes whose value runs to a ';', and codes without a value ('N': a column break).
bool HasValue(QChar k) { return QStringLiteral("ACcFfHQTWpb").contains(k); }
bool IsToggle(QChar k) { return QStringLiteral("LlOoKkNn").contains(k); }

// The tokens of a formatted text, read as the reader helper reads it for the plain text.
std::vector<TToken> Tokens(const QString& t)
{
    std::vector<TToken> out;
    const qsizetype n = t.size();
    auto add = [&](TToken::TKind kind, qsizetype b, qsizetype e, const QString& chars = QString()) {
        out.push_back(TToken{kind, chars, QChar(), QString(), QString(), b, e});
    };
    QString decoded;
    qsizetype codeLength = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = t[i];
        if (c == QLatin1Char('{')) {
            add(TToken::Open, i, i + 1);
        } else if (c == QLatin1Char('}')) {
            add(TToken::Close, i, i + 1);
        } else if (c == QLatin1Char('\n')) {
            add(TToken::Paragraph, i, i + 1);
        } else if (c == QLatin1Char('\r')) {
            if (i + 1 < n && t[i + 1] == QLatin1Char('\n'))
                ++i;
            add(TToken::Paragraph, i, i + 1);
        } else if (c == QLatin1Char('^') && i + 1 < n) {
            // caret notation: ^J a line feed, ^I a tab, "^ " a caret
            const QChar k = t[++i];
            if (k == QLatin1Char('J'))
                add(TToken::Paragraph, i - 1, i + 1);
            else if (k == QLatin1Char('I'))
                add(TToken::Char, i - 1, i + 1, QStringLiteral("\t"));
            else if (k == QLatin1Char(' '))
                add(TToken::Char, i - 1, i + 1, QStringLiteral("^"));
        } else if (c != QLatin1Char('\\') || i + 1 >= n) {
            const qsizetype len = c.isHighSurrogate() && i + 1 < n ? 2 : 1;
            add(TToken::Char, i, i + len, t.mid(i, len));
            i += len - 1;
        } else {
            const qsizetype b = i;
            const QChar k = t[++i];
            if (k == QLatin1Char('P') || k == QLatin1Char('X')) {
                add(TToken::Paragraph, b, i + 1);
            } else if (k == QLatin1Char('~')) {
                add(TToken::Char, b, i + 1, QStringLiteral(" "));
            } else if (k == QLatin1Char('\\') || k == QLatin1Char('{') || k == QLatin1Char('}')) {
                add(TToken::Char, b, i + 1, QString(k));
            } else if ((k == QLatin1Char('U') || k == QLatin1Char('M')) && DecodeCadCharCode(t, b, decoded, codeLength)) {
                add(TToken::Char, b, b + codeLength, decoded);
                i = b + codeLength - 1;
            } else if (k == QLatin1Char('U')) {
                add(TToken::Char, b, i + 1, QStringLiteral("\\U"));
            } else if (k == QLatin1Char('S')) {
                qsizetype end = t.indexOf(QLatin1Char(';'), i);
                if (end < 0)
                    end = n;
                // the separator is the first one not escaped
                QString upper, lower;
                QChar sep;
                const QString body = t.mid(i + 1, end - i - 1);
                for (qsizetype j = 0; j < body.size(); ++j) {
                    QChar ch = body[j];
                    bool escaped = false;
                    if (ch == QLatin1Char('\\') && j + 1 < body.size()) {
                        ch = body[++j];
                        escaped = true;
                    }
                    if (!escaped && sep.isNull() &&
                        (ch == QLatin1Char('/') || ch == QLatin1Char('^') || ch == QLatin1Char('#')))
                        sep = ch;
                    else
                        (sep.isNull() ? upper : lower) += ch;
                }
                out.push_back(TToken{TToken::Stack, QString(), sep, upper.trimmed(), lower.trimmed(), b,
                                     std::min(end + 1, n)});
                i = end;
            } else if (HasValue(k)) {
                qsizetype end = t.indexOf(QLatin1Char(';'), i);
                if (end < 0)
                    end = n;
                out.push_back(TToken{TToken::Code, QString(), k, t.mid(i + 1, end - i - 1), QString(), b,
                                     std::min(end + 1, n)});
                i = end;
            } else if (IsToggle(k)) {
                out.push_back(TToken{TToken::Code, QString(), k, QString(), QString(), b, i + 1});
            } else {
                add(TToken::Char, b, i + 1, QStringLiteral("\\") + k);  // not a code: kept as written
            }
        }
    }
    return out;
}

// A height's or width factor's value: one times the value in force when it ends in 'x'.
bool HeightValue(const QString& value, double& v, bool& factor)
{
    QString s = value.trimmed();
    factor = s.endsWith(QLatin1Char('x')) || s.endsWith(QLatin1Char('X'));
    if (factor)
        s.chop(1);
    bool ok = false;
    v = std::fabs(s.toDouble(&ok));
    return ok && v > 0 && std::isfinite(v);
}

// A height ("\H") or width factor ("\W") of its own, taken against the text's own
// (Base, unknown when not positive), or ending in 'x' one times the one in force.
void Scale(const QString& value, double& inForce, double Base)
{
    double v = 0;
    bool factor = false;
    if (HeightValue(value, v, factor) && (factor || Base > 0))
        inForce = factor ? inForce * v : v / Base;
}

// A slant's value: degrees from upright, clockwise, which may end in a unit letter.
bool SlantValue(const QString& value, double& a)
{
    QString v = value.trimmed();
    while (!v.isEmpty() && v.back().isLetter())
        v.chop(1);
    bool ok = false;
    a = v.toDouble(&ok);
    return ok;
}

// Applies a code to the format in force.
void Apply(const TToken& t, TMTextRun& f, double TextHeight, double WidthFactor)
{
    switch (t.Letter.unicode()) {
    case 'L': f.Underline = true; break;
    case 'l': f.Underline = false; break;
    case 'O': f.Overline = true; break;
    case 'o': f.Overline = false; break;
    case 'K': f.StrikeThrough = true; break;
    case 'k': f.StrikeThrough = false; break;
    case 'H': Scale(t.Value, f.Height, TextHeight); break;
    case 'W': Scale(t.Value, f.Width, WidthFactor); break;
    case 'Q': {
        double a = 0;
        if (SlantValue(t.Value, a))
            f.Oblique = ReadOblique(a);
        break;
    }
    case 'C': {
        bool ok = false;
        const int aci = t.Value.trimmed().toInt(&ok);
        if (!ok || aci < 0 || aci > 256)
            break;
        // by block and by layer: the entity's own colour
        f.OwnColor = aci > 0 && aci < 256;
        if (f.OwnColor) {
            const int rgb = AciRgb(aci);
            f.Color = TByteColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
        }
        break;
    }
    case 'c': {
        bool ok = false;
        const qlonglong v = t.Value.trimmed().toLongLong(&ok);
        if (!ok)
            break;
        // the value holds blue in its high byte, red in its low one
        f.OwnColor = true;
        f.Color = TByteColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, 255);
        break;
    }
    default: break;
    }
}

// Paragraph settings "\p[x]i..,l..,r..,q.,t..,..;": the alignment and the
// tab stops (a stop's "c" or "r" prefix, a centred or right stop, is taken
// as a plain one); indents are not drawn.
void ApplyParagraph(const QString& value, TMTextParagraph& p)
{
    QString v = value.trimmed();
    if (v.startsWith(QLatin1Char('x')))
        v.remove(0, 1);
    bool inTabs = false;
    std::vector<double> tabs;
    bool tabsGiven = false;
    for (QString item : v.split(QLatin1Char(','))) {
        item = item.trimmed();
        if (item.isEmpty())
            continue;
        const QChar k = item[0];
        bool ok = false;
        if (k == QLatin1Char('t')) {
            inTabs = tabsGiven = true;
            item.remove(0, 1);
        } else if (k == QLatin1Char('q')) {
            inTabs = false;
            const QChar a = item.size() > 1 ? item[1] : QChar();
            p.Align = a == QLatin1Char('c') ? 2 : a == QLatin1Char('r') ? 3 : a == QLatin1Char('j') || a == QLatin1Char('d') ? 4 : 1;
            continue;
        } else if (!inTabs || !(k.isDigit() || k == QLatin1Char('.') || k == QLatin1Char('c') || k == QLatin1Char('r'))) {
            inTabs = false;  // an indent, or what is not a stop
            continue;
        }
        if (item.startsWith(QLatin1Char('c')) || item.startsWith(QLatin1Char('r')))
            item.remove(0, 1);
        const double at = item.toDouble(&ok);
        if (ok && std::isfinite(at) && at > 0)
            tabs.push_back(at);
    }
    if (tabsGiven) {
        std::sort(tabs.begin(), tabs.end());
        p.Tabs = tabs;
    }
}

} // namespace

double NextTabStop(const std::vector<double>& Tabs, double x, double TextHeight)
{
    const double eps = 1e-9 * std::max(1.0, std::fabs(x));
    for (double t : Tabs)
        if (t > x + eps)
            return t;
    const double step = DefaultTabStops * (TextHeight > 0 ? TextHeight : 1);
    const double from = Tabs.empty() ? 0 : Tabs.back();
    return from + (std::floor((x - from) / step + eps) + 1) * step;
}

std::vector<TMTextParagraph> ParseMTextFormats(const QString& formatted, double TextHeight, double WidthFactor)
{
    std::vector<TMTextParagraph> out(1);
    std::vector<TMTextRun> saved;
    TMTextRun f;
    auto append = [&](const QString& chars) {
        TMTextParagraph& p = out.back();
        if (!p.empty() && p.back().SameFormat(f))
            p.back().Text += chars;
        else {
            TMTextRun r = f;
            r.Text = chars;
            p.push_back(r);
        }
    };
    // a paragraph's settings hold for the paragraphs after it until changed
    auto newParagraph = [&](bool columnBreak) {
        TMTextParagraph next;
        next.Align = out.back().Align;
        next.Tabs = out.back().Tabs;
        next.ColumnBreak = columnBreak;
        out.push_back(std::move(next));
    };
    for (const TToken& t : Tokens(formatted)) {
        switch (t.Kind) {
        case TToken::Char: append(t.Chars); break;
        case TToken::Paragraph: newParagraph(false); break;
        case TToken::Open: saved.push_back(f); break;
        case TToken::Close:
            if (!saved.empty()) {
                f = saved.back();
                saved.pop_back();
            }
            break;
        case TToken::Code:
            if (t.Letter == QLatin1Char('p')) {
                ApplyParagraph(t.Value, out.back());
            } else if (t.Letter == QLatin1Char('N')) {
                newParagraph(true);
            } else {
                Apply(t, f, TextHeight, WidthFactor);
            }
            break;
        case TToken::Stack:
            if (t.Letter.isNull()) {
                append(t.Value);  // nothing to stack: its text
            } else {
                TMTextRun r = f;
                r.Text = t.Value;
                r.Lower = t.Lower;
                r.Stack = t.Letter;
                out.back().push_back(r);
            }
            break;
        }
    }
    // a final line break adds no empty paragraph
    if (out.size() > 1 && out.back().empty() && !out.back().ColumnBreak)
        out.pop_back();
    return out;
}

bool MTextHasFormats(const QString& formatted)
{
    for (const TToken& t : Tokens(formatted))
        if ((t.Kind == TToken::Code && QStringLiteral("CcHLOKpNQW").contains(t.Letter)) ||
            (t.Kind == TToken::Stack && !t.Letter.isNull()) || (t.Kind == TToken::Char && t.Chars == QLatin1String("\t")))
            return true;
    return false;
}

bool MTextHasUndrawableSlant(const QString& formatted)
{
    if (!formatted.contains(QLatin1String("\\Q")))
        return false;
    for (const TToken& t : Tokens(formatted)) {
        double a = 0;
        bool undrawable = false;
        if (t.Kind == TToken::Code && t.Letter == QLatin1Char('Q') && SlantValue(t.Value, a) &&
            (ReadOblique(a, &undrawable), undrawable))
            return true;
    }
    return false;
}

QString MTextRelativeHeights(const QString& formatted, double TextHeight)
{
    if (TextHeight <= 0)
        return formatted;
    QString out;
    qsizetype copied = 0;
    std::vector<double> saved;
    double h = 1;  // the height in force, times TextHeight
    for (const TToken& t : Tokens(formatted)) {
        if (t.Kind == TToken::Open)
            saved.push_back(h);
        else if (t.Kind == TToken::Close && !saved.empty()) {
            h = saved.back();
            saved.pop_back();
        } else if (t.Kind == TToken::Code && t.Letter == QLatin1Char('H')) {
            double v = 0;
            bool factor = false;
            if (!HeightValue(t.Value, v, factor))
                continue;
            if (factor) {
                h *= v;
                continue;
            }
            const double abs = v / TextHeight;
            out += formatted.mid(copied, t.Begin - copied);
            out += QStringLiteral("\\H%1x;").arg(QString::number(abs / h, 'g', 12));
            copied = t.End;
            h = abs;
        }
    }
    return out + formatted.mid(copied);
}

QString MTextEscapePlain(const QString& plain)
{
    QString out;
    out.reserve(plain.size());
    for (const QChar c : plain) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('{') || c == QLatin1Char('}'))
            out += QLatin1Char('\\');
        out += c;
        if (c == QLatin1Char('^'))
            out += QLatin1Char(' ');  // "^ " is a caret
    }
    return out;
}

QString MTextJoinParagraphs(const QString& formatted)
{
    QString out;
    out.reserve(formatted.size());
    for (qsizetype i = 0; i < formatted.size(); ++i) {
        const QChar c = formatted[i];
        if (c == QLatin1Char('\\') && i + 1 < formatted.size()) {
            // a code or an escaped character: taken whole, so "\\P" stays a backslash and a P
            const QChar next = formatted[++i];
            if (next == QLatin1Char('P'))
                out += QLatin1Char(' ');
            else
                out.append(c).append(next);
            continue;
        }
        out += c;
    }
    return out;
}
