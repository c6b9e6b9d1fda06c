// Writes count values named <prefix><i> into HKEY_CURRENT_USER\Software\Korvane\Stress,
// one registry write each, alternating strings and integers.
#include "Registry.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Exit codes tell the causes apart: 2 for wrong arguments, 3 when the key cannot be opened, 1
    // for a registry error.
    if (argc != 3)
        return 2;
    const QString prefix = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    try {
        TRegistry reg;
        if (!reg.OpenKey(QStringLiteral("\\Software\\Korvane\\Stress"), true))
            return 3;
        for (int i = 0; i < count; ++i) {
            const QString name = prefix + QString::number(i);
            // The reading test expects this same pattern: with prefix a, a3 holds the integer 3
            // and a4 the text 4.
            if (i % 2)
                reg.WriteInteger(name, i);
            else
                reg.WriteString(name, QString::number(i));
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
