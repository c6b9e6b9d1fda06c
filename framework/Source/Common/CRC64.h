// CRC-64 as the object store reports it (CRC-64/XZ: the ECMA-182 polynomial
// reflected, all-ones start, inverted result) over memory, UTF-16 text and
// file ranges. Every downloaded object is checked with it, so the block step
// runs on a carry-less-multiply folding kernel where the CPU has one and on
// slicing-by-8 tables elsewhere; both give the same bits as the plain table step.
#pragma once

#include <QString>
#include <cstdint>

// The raw table step on a value in its inner (not inverted) form; count <= 0
// leaves crc unchanged.
uint64_t CRC64Update(uint64_t crc, const void* data, int64_t count);
// Continues a final-form checksum (0 for a new one) over a block.
uint64_t CRC64Block(uint64_t crc, const void* data, int64_t count);
// Continues crc over the text's UTF-16 little-endian code units, no terminator.
uint64_t CRC64String(uint64_t crc, const QString& text);
// Continues crc over the bytes [offset, offset + length) of the file; length <= 0
// means up to the end. False, with crc unchanged, when the file cannot be opened,
// is shorter than offset + length, or shrinks while it is read.
bool CRC64File(const QString& fileName, uint64_t& crc, int64_t offset, int64_t length);

// The kernels behind CRC64Update, for tests and benchmarks. All work on the
// inner form.
namespace Crc64Kernel {
uint64_t Bitwise(uint64_t crc, const uint8_t* data, size_t count);   // one bit at a time
uint64_t Table(uint64_t crc, const uint8_t* data, size_t count);     // one lookup per byte
uint64_t Slicing8(uint64_t crc, const uint8_t* data, size_t count);  // eight bytes per step
// Carry-less multiply folding (PCLMULQDQ, 128-bit registers); only when ClmulAvailable().
bool ClmulAvailable();
uint64_t Clmul(uint64_t crc, const uint8_t* data, size_t count);
// The same folding on 256-bit registers (VPCLMULQDQ + AVX2); only when YmmClmulAvailable().
bool YmmClmulAvailable();
uint64_t YmmClmul(uint64_t crc, const uint8_t* data, size_t count);
// The same folding on 512-bit registers (VPCLMULQDQ + AVX-512); only when WideClmulAvailable().
bool WideClmulAvailable();
uint64_t WideClmul(uint64_t crc, const uint8_t* data, size_t count);
// Name of the kernel CRC64Update uses on this machine.
const char* ActiveName();
} // namespace Crc64Kernel
