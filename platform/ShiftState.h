// The keyboard and mouse-button state of mouse and key events; mouse events
// also carry the buttons held. The grid control and the drawing editor share it.
#pragma once

#include <cstdint>

using TShiftState = uint16_t;
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64;
enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
