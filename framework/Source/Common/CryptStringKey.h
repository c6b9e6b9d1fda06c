// The built-in key of the string scrambler (TCryptString). Every program that
// reads or writes scrambled texts builds with this one header, so they agree;
// changing a value makes every text scrambled before unreadable.
// The scrambler hides text from a casual look only: it is not encryption.
#pragma once

#include <cstdint>

namespace CryptStringKey {
constexpr int32_t StartKey = 31415;  // initial running state
constexpr int32_t MultKey = 27183;   // multiplier of the state update
constexpr int32_t AddKey = 16180;    // addend of the state update
// SetKeyEx keeps the derived values below these (24-bit and 28-bit) moduli.
constexpr int32_t StartKeyModulus = 16777213;
constexpr int32_t MultAddModulus = 268435399;
} // namespace CryptStringKey
