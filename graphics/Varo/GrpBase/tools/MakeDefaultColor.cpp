// Writes the shipped "DefaultColor.def": one scheme with the defaults and a
// few named colours, through the colour manager's own coding.
#include "ColorDefs.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: grpbase_defcolor DefaultColor.def\n");
        return 2;
    }
    try {
        TColorManager manager;
        TColorDefs* def = manager.GetDefaultDef();
        def->AddColorDef(QStringLiteral("墙线"), 0, TColor(0x00FFFF));
        def->AddColorDef(QStringLiteral("轴线"), 1, TColor(0x0000FF));
        def->AddColorDef(QStringLiteral("管线"), 2, TColor(0x00FF00));
        def->AddColorDef(QStringLiteral("标注"), 3, TColor(0xFFFF00));
        manager.SaveToFile(QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
