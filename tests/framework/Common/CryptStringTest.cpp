#include "CryptString.h"

#include <gtest/gtest.h>

#include <random>

// Scrambled texts are stored in files and settings: the output for the
// built-in key is fixed byte for byte.
TEST(CryptString, BuiltInKeyOutputIsFixed)
{
    EXPECT_EQ(EnCryptStr(QByteArray()), QByteArray());
    EXPECT_EQ(EnCryptStr("abc").toHex(), QByteArray("1bdd11"));
    EXPECT_EQ(EnCryptStr("Korvane \xD4\xEC\xBC\xDB").toHex(), QByteArray("31b0bf8ed52796ec0f139a29"));
    EXPECT_EQ(DeCryptStr(QByteArray::fromHex("31b0bf8ed52796ec0f139a29")), QByteArray("Korvane \xD4\xEC\xBC\xDB"));
}

TEST(CryptString, RoundTripsNeverHoldZero)
{
    std::mt19937 rng(5);
    TCryptString keyed(QByteArray("secret-ish"));
    for (int n = 0; n < 400; ++n) {
        QByteArray plain(n % 97, '\0');
        for (auto& c : plain)
            c = static_cast<char>(rng() % 4 == 0 ? 0 : rng());  // plenty of zero bytes
        for (const TCryptString* cs : {&GlobalCryptString, &keyed}) {
            const QByteArray enc = cs->EnCodeStr(plain);
            ASSERT_FALSE(enc.contains('\0')) << n;
            ASSERT_GE(enc.size(), plain.size());
            ASSERT_LE(enc.size(), plain.size() * 2);
            ASSERT_EQ(cs->DeCodeStr(enc), plain) << n;
        }
    }
}

// The first key byte of the built-in key is bits 8..15 of the start state.
TEST(CryptString, BytesThatScrambleToZeroOrBackslash)
{
    TCryptString cs;
    const char k = static_cast<char>((cs.StartKey >> 8) & 0xFF);
    const QByteArray toZero(1, k), toBackslash(1, static_cast<char>(k ^ 0x5C));
    EXPECT_EQ(cs.EnCodeStr(toZero), QByteArray("\\/"));
    EXPECT_EQ(cs.EnCodeStr(toBackslash), QByteArray("\\\\"));
    EXPECT_EQ(cs.DeCodeStr("\\/"), toZero);
    EXPECT_EQ(cs.DeCodeStr("\\\\"), toBackslash);
    for (const QByteArray& s : {toZero + "xyz" + toZero, toBackslash + toZero + toBackslash})
        EXPECT_EQ(cs.DeCodeStr(cs.EnCodeStr(s)), s);
    // A lone backslash (at the end, or before another byte) stays a backslash.
    EXPECT_EQ(cs.DeCodeStr("\\"), toBackslash);
    EXPECT_EQ(cs.DeCodeStr("\\a").at(0), toBackslash.at(0));
    EXPECT_EQ(cs.DeCodeStr("\\a").size(), 2);
}

TEST(CryptString, Keys)
{
    TCryptString a(QByteArray("key")), b(QByteArray("key")), other(QByteArray("kez"));
    EXPECT_EQ(a.EnCodeStr("hello"), b.EnCodeStr("hello"));
    EXPECT_NE(a.EnCodeStr("hello"), other.EnCodeStr("hello"));
    EXPECT_NE(a.EnCodeStr("hello"), EnCryptStr("hello"));

    // An empty key restores the built-in key, through either setter.
    TCryptString builtIn;
    for (bool ex : {false, true}) {
        TCryptString c(QByteArray("anything"));
        EXPECT_TRUE(ex ? c.SetKeyEx(QByteArray()) : c.SetKey(QByteArray()));
        EXPECT_EQ(c.StartKey, builtIn.StartKey);
        EXPECT_EQ(c.MultKey, builtIn.MultKey);
        EXPECT_EQ(c.AddKey, builtIn.AddKey);
    }

    // SetKey wraps; SetKeyEx reduces and stays below its moduli.
    TCryptString w, r;
    w.SetKey(QByteArray(40, 'z'));
    r.SetKeyEx(QByteArray(40, 'z'));
    EXPECT_NE(w.StartKey, r.StartKey);
    EXPECT_LT(r.StartKey, CryptStringKey::StartKeyModulus);
    EXPECT_LT(r.MultKey, CryptStringKey::MultAddModulus);
    EXPECT_EQ(r.DeCodeStr(r.EnCodeStr("round trip")), QByteArray("round trip"));

    // One wrapping step by hand: StartKey * ('a' + 1), MultKey + 'a'^2, AddKey + 'a'.
    w.SetKey("a");
    EXPECT_EQ(w.StartKey, CryptStringKey::StartKey * 98);
    EXPECT_EQ(w.MultKey, CryptStringKey::MultKey + 97 * 97);
    EXPECT_EQ(w.AddKey, CryptStringKey::AddKey + 97);
    EXPECT_NO_THROW(w.SetKey("\xFF\xFF\xFF\xFF\xFF\xFF"));

    // SetKeyEx checks the 32-bit signed range: high bytes multiply past it.
    TCryptString o;
    EXPECT_THROW(o.SetKeyEx("\xFF\xFF\xFF"), EIntOverflow);
    EXPECT_THROW(TCryptString(QByteArray("\xFF\xFF\xFF")), EIntOverflow);
}
