/*
 * Encrypts and decrypts buffers in place in 8-byte blocks, with subkeys and S-boxes held in the
 * object. Keying starts from a table, mixes the key into the subkeys, then runs the cipher on its
 * own half-replaced tables to fill them. Both directions read the same Boxes and Rounds, so
 * decryption needs the key and round count used to encrypt.
 */
#include "Blowfish.h"

#include <cstring>
#include <unordered_set>

namespace {

const uint32_t InitialTable[34 + 4 * 256] = {
#include "BlowfishTable.inc"
};

uint32_t getLE(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void putLE(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

KV_CLASS_IMPL(TBlowfish, TEncryptBase) {}

const TBlowfishBoxes& TBlowfish::InitialBoxes()
{
    static const TBlowfishBoxes boxes = [] {
        TBlowfishBoxes b;
        // The table is one flat run of 34 + 1024 words, 4232 bytes, which matches P followed by S.
        std::memcpy(&b, InitialTable, sizeof b);
        return b;
    }();
    return boxes;
}

TBlowfish::TBlowfish() : TEncryptBase(8) { ResetBoxes(); }

void TBlowfish::ResetBoxes()
{
    Boxes = InitialBoxes();
    Rounds = 16;
}

bool TBlowfish::InitKey(const QByteArray& key)
{
    if ((key.size() & 0xFF) == 0)
        throw EArgumentException(QStringLiteral("Blowfish key length must be 1 to 255 bytes"));
    return MakeKeySchedule(reinterpret_cast<const uint8_t*>(key.constData()), static_cast<int>(key.size()), 16,
                           nullptr);
}

bool TBlowfish::MakeKeySchedule(const uint8_t* key, int keyLen, int rounds, const TBlowfishBoxes* init)
{
    Boxes = init ? *init : InitialBoxes();
    // An odd count goes up to the next even one (15 becomes 16), since subkeys are filled in
    // pairs; outside 2 to 32 it is 16.
    Rounds = (rounds >= 2 && rounds <= 32) ? (rounds + 1) / 2 * 2 : 16;

    const int len = keyLen & 0xFF;
    if (len > 0) {
        // Byte i of the P-array seen as big-endian words.
        for (int i = 0; i < 4 * Rounds + 8; ++i)
            Boxes.P[i / 4] ^= uint32_t(key[i % len]) << (8 * (3 - i % 4));
    }

    // L and R carry on from the subkeys into the S-boxes, and each call uses the entries already
    // replaced, so the order decides the result.
    uint32_t L = 0, R = 0;
    for (int i = 0; i < Rounds + 2; i += 2) {
        EncipherBlock(L, R);
        Boxes.P[i] = L;
        Boxes.P[i + 1] = R;
    }
    for (auto& box : Boxes.S) {
        for (int i = 0; i < 256; i += 2) {
            EncipherBlock(L, R);
            box[i] = L;
            box[i + 1] = R;
        }
    }

    // The new tables stay in place even when a repeat makes this return false.
    for (const auto& box : Boxes.S) {
        std::unordered_set<uint32_t> seen;
        for (uint32_t v : box)
            if (!seen.insert(v).second)
                return false;
    }
    return true;
}

void TBlowfish::EncipherBlock(uint32_t& L, uint32_t& R) const
{
    uint32_t l = L, r = R;
    for (int i = 0; i < Rounds; ++i) {
        l ^= Boxes.P[i];
        r ^= F(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= Boxes.P[Rounds];
    l ^= Boxes.P[Rounds + 1];
    L = l;
    R = r;
}

void TBlowfish::DecipherBlock(uint32_t& L, uint32_t& R) const
{
    uint32_t l = L, r = R;
    // The same steps with the subkeys backwards: at 16 rounds P[17] down to P[2], then P[1] and
    // P[0].
    for (int i = Rounds + 1; i > 1; --i) {
        l ^= Boxes.P[i];
        r ^= F(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= Boxes.P[1];
    l ^= Boxes.P[0];
    L = l;
    R = r;
}

namespace {

// Calls f(L, R) on each whole 8-byte block, halves read and written back little-endian.
template <class F>
void eachBlock(void* buffer, int64_t count, F&& f)
{
    auto* p = static_cast<uint8_t*>(buffer);
    // A tail shorter than 8 bytes is left as it was: of 20 bytes, the last 4 stay unchanged.
    for (int64_t i = 0; i + 8 <= count; i += 8) {
        uint32_t L = getLE(p + i), R = getLE(p + i + 4);
        f(L, R);
        putLE(p + i, L);
        putLE(p + i + 4, R);
    }
}

} // namespace

void TBlowfish::ECBEncrypt(void* buffer, int64_t count)
{
    eachBlock(buffer, count, [this](uint32_t& L, uint32_t& R) { EncipherBlock(L, R); });
}

void TBlowfish::ECBDecrypt(void* buffer, int64_t count)
{
    eachBlock(buffer, count, [this](uint32_t& L, uint32_t& R) { DecipherBlock(L, R); });
}

void TBlowfish::CBCEncrypt(void* buffer, int64_t count, uint32_t& ulCBCLeft, uint32_t& ulCBCRight)
{
    eachBlock(buffer, count, [&](uint32_t& L, uint32_t& R) {
        L ^= ulCBCLeft;
        R ^= ulCBCRight;
        EncipherBlock(L, R);
        ulCBCLeft = L;
        ulCBCRight = R;
    });
}

void TBlowfish::CBCDecrypt(void* buffer, int64_t count, uint32_t& ulCBCLeft, uint32_t& ulCBCRight)
{
    eachBlock(buffer, count, [&](uint32_t& L, uint32_t& R) {
        // The ciphertext is kept before the block is overwritten, because the next block is
        // chained to it.
        const uint32_t cl = L, cr = R;
        DecipherBlock(L, R);
        L ^= ulCBCLeft;
        R ^= ulCBCRight;
        ulCBCLeft = cl;
        ulCBCRight = cr;
    });
}
