// libFuzzer target of the SHX font reader: any bytes as a font file, then
// every character (up to a limit) interpreted and placed stretched, so the
// parsers, the interpreter and the arc flattening all see hostile input.
// Built with clang only (-fsanitize=fuzzer,address,undefined); ctest runs it
// for a bounded time as ShxFontFuzz.
#include "ShxFontLib.h"
#include "SysUtils.h"

#include <cstddef>
#include <cstdint>

// The fuzzer keeps no log.
void ShxFontLog(const QString&, const QString&) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const std::unique_ptr<TShxFontLib> lib = TShxFontLib::Parse(bytes, QStringLiteral("fuzz.shx"));
        int n = 0;
        for (const QString& code : lib->Codes()) {
            if (++n > 64)
                break;
            if (TDraw* d = lib->GetBuffer(code)) {
                TPoint2DArray pts;
                d->Draw(TVec2(1, 2), 10, 25, pts);
            }
        }
    } catch (const Exception&) {
        // a malformed file: refused, as it should be
    }
    return 0;
}
