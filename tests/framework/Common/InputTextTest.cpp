/*
 * Checks the helpers behind typed search text: folding full-width characters, taking pinyin
 * initials, and scoring how well an item fits a typed key. The folding and pinyin tests call plain
 * functions and a letter table, while the scoring tests share a fixture. That fixture registers a
 * test tokenizer in the program's service container once and switches it with a flag, so the same
 * scoring calls can be seen with and without word splitting. After each scoring test the service
 * kept by the helper is released, so the next test starts with a fresh lookup.
 */
#include "AzPublicFunction.h"
#include "KbUtils.h"
#include "PyCode.h"
#include "WindsorContainer.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstring>

#include <set>

TEST(AzPublicFunction, ToDBCAndFormatText)
{
    EXPECT_EQ(TAzPublicFunction::ToDBC(QStringLiteral("ＡＢ１")), QStringLiteral("AB1"));
    // The ideographic space U+3000 lies outside the block that is shifted by 0xFEE0, so it needs a
    // case of its own.
    EXPECT_EQ(TAzPublicFunction::ToDBC(QString(QChar(0x3000))), QStringLiteral(" "));
    // The whole full-width block U+FF01..U+FF5E, and its neighbours left alone.
    for (char16_t u = 0xFF01; u <= 0xFF5E; ++u)
        ASSERT_EQ(TAzPublicFunction::ToDBC(QString(QChar(u))), QString(QChar(u - 0xFEE0)));
    for (char16_t u : {u'\xFF00', u'\xFF5F', u'\xFFE5', u'\x3001', u'\x3002', u'a', u'造'})
        EXPECT_EQ(TAzPublicFunction::ToDBC(QString(QChar(u))), QString(QChar(u))) << int(u);
    EXPECT_EQ(TAzPublicFunction::ToDBC(QStringLiteral("给水。")), QStringLiteral("给水。"));
    // GetFormatText goes further than ToDBC: the full stop U+3002, which ToDBC leaves alone,
    // becomes "." here.
    EXPECT_EQ(TAzPublicFunction::GetFormatText(QStringLiteral("ＤＮ１００，长度３．５。")),
              QStringLiteral("DN100,长度3.5."));
    EXPECT_EQ(TAzPublicFunction::GetFormatText(QString()), QString());
}

TEST(PyCode, Table)
{
    EXPECT_EQ(QByteArray(PyCodeTable, 16), QByteArray("ydkqsxnwzssxjbym"));
    // One letter for each character from U+4E00 to U+9FA5: 0x9FA5 - 0x4E00 + 1 = 20902. A missing
    // or extra letter would shift the initials of the characters after it.
    EXPECT_EQ(std::strlen(PyCodeTable), size_t(20902));
    // The range ends at PyCodeCount, before the terminating NUL, which would otherwise count as a
    // 24th letter.
    std::set<char> letters(PyCodeTable, PyCodeTable + PyCodeCount);
    EXPECT_EQ(letters.size(), 23u);
    for (char c : {'i', 'u', 'v'})
        EXPECT_EQ(letters.count(c), 0u) << c;
    for (char c : letters)
        EXPECT_TRUE(c >= 'a' && c <= 'z');
}

TEST(PyCode, GetPyStart)
{
    // Characters outside the table are kept when inAsc is true and dropped when it is false, so
    // "给水管道DN100" gives "gsgdDN100" or "gsgd".
    struct {
        const char16_t* text;
        bool inAsc;
        const char* expect;
    } cases[] = {
        {u"造价", true, "zj"},  {u"A造", false, "z"},  {u"A造", true, "Az"},    {u"中", true, "z"},
        {u"云", true, "y"},     {u"价", true, "j"},    {u"", true, ""},         {u"给水管道DN100", false, "gsgd"},
        {u"给水管道DN100", true, "gsgdDN100"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TPyCode::GetPyStart(QString::fromUtf16(c.text), c.inAsc), QString::fromUtf8(c.expect))
            << QString::fromUtf16(c.text).toStdString();
    }
    // U+9FA5 is the last covered character; its neighbours stay.
    const QString edge = QString::fromUtf16(u"\u4DFF\u9FA5\u9FA6");
    const QString got = TPyCode::GetPyStart(edge, true);
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got.at(0), QChar(0x4DFF));
    EXPECT_EQ(got.at(1), QLatin1Char(PyCodeTable[PyCodeCount - 1]));
    EXPECT_EQ(got.at(2), QChar(0x9FA6));
    // Both neighbours fall away without inAsc, which leaves the one letter of U+9FA5.
    EXPECT_EQ(TPyCode::GetPyStart(edge, false).size(), 1);
}

namespace {

// The container cannot forget a registration, so the test tokenizer is
// registered once and its factory answers nothing while it is switched off.
bool GTokenizerOn = false;
// Counts the instances handed out by the factory, which lets a test prove that a second lookup
// made no new one.
int GTokenizersMade = 0;

// Splits at blanks and commas.
class TBlankTokenizer : public TObject, public ITokenizer {
    KV_CLASS(TBlankTokenizer)
public:
    void SplitWords(const QString& text, QStringList& words, int option) override
    {
        EXPECT_EQ(option, 0);
        // Empty parts are skipped, so a key such as " , " yields no words at all.
        words = text.split(QRegularExpression(QStringLiteral("[ ,]+")), Qt::SkipEmptyParts);
    }
};

KV_CLASS_IMPL(TBlankTokenizer, TObject)
{
    DefineInterface<TBlankTokenizer, ITokenizer>(ci);
    ci.Factory = []() -> TObject* {
        // A null answer makes the lookup in GetTokenService come back empty although the class is
        // registered.
        if (!GTokenizerOn)
            return nullptr;
        ++GTokenizersMade;
        return new TBlankTokenizer();
    };
}

class KbUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A function-local static is initialised once per process, so later tests in this fixture
        // skip the registration. The lambda returns a value merely to give the static something to
        // hold.
        static const bool registered = [] {
            GlobalContainer()->AddComponent(QStringLiteral("KbUtilsTest.Tokenizer"), ITokenizer::InterfaceInfo(),
                                            TBlankTokenizer::StaticClass(), lsTransient);
            return true;
        }();
        (void)registered;
        GTokenizerOn = false;
        GTokenizersMade = 0;
    }
    void TearDown() override
    {
        GTokenizerOn = false;
        // Without this, a tokenizer found by one test would still answer in the next, and the
        // checks that expect no service would fail.
        TKbUtils::ReleaseTokenService();
    }
};

// Divides an item into a leading part and the rest; the scores depend on which side of it the key
// is found.
const QString Sep(QChar(0x0008));

} // namespace

TEST_F(KbUtilsTest, MatchWordsInOrder)
{
    const QChar b = QLatin1Char(' ');
    EXPECT_EQ(TKbUtils::MatchWordsInOrder(QStringLiteral("ab"), QString(), b), 0);
    EXPECT_EQ(TKbUtils::MatchWordsInOrder(QString(), QStringLiteral("ab"), b), 0);
    EXPECT_EQ(TKbUtils::MatchWordsInOrder(QStringLiteral("  "), QStringLiteral("ab"), b), 0);
    // The result is the 1-based position of the first key word, here "b" at 2. Repeated and
    // trailing blanks in the key add no words.
    EXPECT_EQ(TKbUtils::MatchWordsInOrder(QStringLiteral("b  d "), QStringLiteral("abcd"), b), 2);
    EXPECT_EQ(TKbUtils::MatchWordsInOrder(QStringLiteral("d b"), QStringLiteral("abcd"), b), 0);  // order matters
    EXPECT_EQ(TKbUtils::MatchWordsInOrder(QStringLiteral("ab b"), QStringLiteral("ab"), b), 0);  // text used up
    EXPECT_EQ(TKbUtils::MatchWordsInOrder(QStringLiteral("a a"), QStringLiteral("xaya"), b), 2);
    // The initials of the text are "gczj", so "ZJ" is found at 3 regardless of case.
    EXPECT_EQ(TKbUtils::FindKeyInText(QStringLiteral("ZJ"), QStringLiteral("工程造价"), b), 3);
    EXPECT_EQ(TKbUtils::FindKeyInText(QStringLiteral("Dn"), QStringLiteral("管dN"), b), 2);
}

TEST_F(KbUtilsTest, GetLikeWeight)
{
    // The score is the key's share in percent, plus 1, plus 200 for a match at the very start or
    // 100 for a later one before the separator. The share is taken of the separator's 1-based
    // position, or of the whole item if there is no separator or it comes too early to hold the
    // key. For "abc" in "xabc", separator, "yy" the separator stands at 5: 300 / 5 + 101 = 161.
    // Divisions drop the fraction.
    struct {
        QString key, item;
        int expect;
    } cases[] = {
        {QStringLiteral("zj"), QStringLiteral("造价表"), 2 * 100 / 3 + 201},    // through the pinyin initials
        {QStringLiteral("abc"), QStringLiteral("xabc"), 3 * 100 / 4 + 1},
        {QStringLiteral("abc"), QStringLiteral("xabc") + Sep + QStringLiteral("yy"), 3 * 100 / 5 + 101},
        {QStringLiteral("ab"), QStringLiteral("abx") + Sep + QStringLiteral("y"), 2 * 100 / 4 + 201},
        {QStringLiteral("yy"), QStringLiteral("xa") + Sep + QStringLiteral("yy"), 2 * 100 / 3 + 1},  // after the separator
        {QStringLiteral("ABC"), QStringLiteral("xabc"), 76},
        {QStringLiteral("ab cd"), QStringLiteral("ab xx cd"), 5 * 100 / 8 + 201},  // a blank: share of the whole item
        {QStringLiteral("abcd"), QStringLiteral("ab") + Sep + QStringLiteral("abcd"), 4 * 100 / 7 + 1},  // S < L
        {QString(), QStringLiteral("x"), 1},
        {QString(), QString(), 1},
        {QStringLiteral("x"), QString(), 0},
        {QStringLiteral("q"), QStringLiteral("abc"), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TKbUtils::GetLikeWeight(c.key, c.item), c.expect) << c.key.toStdString() << " / " << c.item.toStdString();
    EXPECT_EQ(TKbUtils::GetLikeWeightWord(QString(), QStringLiteral("x")), 201);
    // A hit by GetLikeWeight is raised by 200 to rank above word and character matches: 66 + 201 +
    // 200 = 467.
    EXPECT_EQ(TKbUtils::GetLikeWeightWord(QStringLiteral("zj"), QStringLiteral("造价表")), 467);
}

TEST_F(KbUtilsTest, ByCharAndFallThrough)
{
    EXPECT_EQ(TKbUtils::GetLikeWeightByChar(QStringLiteral("ab"), QStringLiteral("ba")), 100);
    // Half the score is the matched share of the key, half that of the item: (1/2 * 0.5 + 1/1 *
    // 0.5) * 100 = 75.
    EXPECT_EQ(TKbUtils::GetLikeWeightByChar(QStringLiteral("aa"), QStringLiteral("a")), 75);
    EXPECT_EQ(TKbUtils::GetLikeWeightByChar(QStringLiteral("abcd"), QStringLiteral("a")), 62);  // 62.5: half to even
    EXPECT_EQ(TKbUtils::GetLikeWeightByChar(QStringLiteral("A"), QStringLiteral("a")), 0);      // exact comparison
    EXPECT_EQ(TKbUtils::GetLikeWeightByChar(QString(), QStringLiteral("a")), 0);
    EXPECT_EQ(TKbUtils::GetLikeWeightByChar(QStringLiteral("a"), QString()), 0);
    // No word-splitting service: the word score is 0 and the combined score
    // falls through to characters.
    EXPECT_EQ(TKbUtils::GetTokenService(), nullptr);
    EXPECT_EQ(TKbUtils::GetLikeWeightByWord(QStringLiteral("a b"), QStringLiteral("a b")), 0);
    // "ba" does not occur in "ab" as a sequence, so the plain character score comes back with
    // nothing added.
    EXPECT_EQ(TKbUtils::GetLikeWeightWord(QStringLiteral("ba"), QStringLiteral("ab")), 100);
    EXPECT_EQ(TKbUtils::GetLikeWeightWord(QStringLiteral("aa"), QStringLiteral("a")), 75);
}

TEST_F(KbUtilsTest, ByWordWithTokenizer)
{
    // The service comes from the program's service container; until one is
    // found it is looked up again, and once found it is kept.
    EXPECT_EQ(TKbUtils::GetTokenService(), nullptr);
    GTokenizerOn = true;
    const std::shared_ptr<ITokenizer> tok = TKbUtils::GetTokenService();
    ASSERT_NE(tok, nullptr);
    EXPECT_NE(dynamic_cast<TBlankTokenizer*>(tok.get()), nullptr);
    EXPECT_EQ(TKbUtils::GetTokenService(), tok);
    // Two successful lookups but one instance: the second was answered from the kept pointer.
    EXPECT_EQ(GTokenizersMade, 1);

    EXPECT_EQ(TKbUtils::GetLikeWeightByWord(QStringLiteral("steel pipe"), QStringLiteral("steel pipe")), 100);
    // 2 of 2 key words among 3 item words: (1 * 0.5 + 2/3 * 0.5) * 100 = 83.3.
    EXPECT_EQ(TKbUtils::GetLikeWeightByWord(QStringLiteral("Pipe STEEL"), QStringLiteral("steel pipe DN100")), 83);
    // Each item word matches once: "pipe pipe" against one "pipe".
    EXPECT_EQ(TKbUtils::GetLikeWeightByWord(QStringLiteral("pipe pipe"), QStringLiteral("pipe")), 75);
    EXPECT_EQ(TKbUtils::GetLikeWeightByWord(QStringLiteral("x"), QStringLiteral("pipe")), 0);
    EXPECT_EQ(TKbUtils::GetLikeWeightByWord(QStringLiteral(" , "), QStringLiteral("pipe")), 0);
    // Not in order, so not a sequence; whole words: 100 + 83.
    EXPECT_EQ(TKbUtils::GetLikeWeightWord(QStringLiteral("pipe steel"), QStringLiteral("steel pipe DN100")), 183);
    // Neither a word nor a single letter is shared, so no kind of match can lift the score above
    // 0.
    EXPECT_EQ(TKbUtils::GetLikeWeightWord(QStringLiteral("zzz"), QStringLiteral("steel pipe")), 0);
}
