// The Blowfish block cipher, the system's default cipher. Blocks are two
// 32-bit halves read little-endian (left = bytes 0-3, right = bytes 4-7).
#pragma once

#include "EncryptBase.h"

struct TBlowfishBoxes {
    uint32_t P[34];  // 18 entries for 16 rounds; up to 34 for 32 rounds
    uint32_t S[4][256];
};
static_assert(sizeof(TBlowfishBoxes) == 4232);

class TBlowfish : public TEncryptBase {
    KV_CLASS(TBlowfish)
public:
    static constexpr int32_t CipherTypeID = 2;

    TBlowfish();

    int32_t TypeID() const override { return CipherTypeID; }
    void EnCodeBuffer(void* buffer, int64_t count) override { ECBEncrypt(buffer, count); }
    void DeCodeBuffer(void* buffer, int64_t count) override { ECBDecrypt(buffer, count); }
    int32_t GetBufSize() const override { return 8; }
    // Raises EArgumentException for a key whose length counted in 8 bits is 0
    // (empty, or a multiple of 256 bytes): the cipher would stay unkeyed.
    bool InitKey(const QByteArray& key) override;

    // 16 rounds on the initial table.
    void ResetBoxes();
    // Key bytes taken cyclically over the key length counted in 8 bits; init
    // nullptr means the built-in table. False when an S-box repeats a value.
    bool MakeKeySchedule(const uint8_t* key, int keyLen, int rounds, const TBlowfishBoxes* init);

    void ECBEncrypt(void* buffer, int64_t count);
    void ECBDecrypt(void* buffer, int64_t count);
    // The chaining value lives in the two halves, updated so a stream can go on.
    void CBCEncrypt(void* buffer, int64_t count, uint32_t& ulCBCLeft, uint32_t& ulCBCRight);
    void CBCDecrypt(void* buffer, int64_t count, uint32_t& ulCBCLeft, uint32_t& ulCBCRight);

    void EncipherBlock(uint32_t& L, uint32_t& R) const;
    void DecipherBlock(uint32_t& L, uint32_t& R) const;

    // The table from the digits of pi.
    static const TBlowfishBoxes& InitialBoxes();

    TBlowfishBoxes Boxes;
    int32_t Rounds = 16;

private:
    uint32_t F(uint32_t x) const
    {
        return ((Boxes.S[0][x >> 24] + Boxes.S[1][(x >> 16) & 255]) ^ Boxes.S[2][(x >> 8) & 255]) +
               Boxes.S[3][x & 255];
    }
};
