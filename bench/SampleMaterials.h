// The materials of the sample user-defined report's data (sample_userdef's
// shape): items first..first+count-1 as "<Item .../>" elements.
#pragma once

#include <QString>

// Appends items whose fields, apart from No, depend only on their index, so a list built in
// several calls matches one built at once; first must not be negative, as the remainder picks the
// name.
inline void AppendSampleItems(QString& xml, int first, int count, int numberFrom = 1)
{
    static const char* const kinds[] = {"镀锌钢管", "焊接钢管", "闸阀", "截止阀", "止回阀", "离心水泵", "压力表", "温度计"};
    for (int k = 0; k < count; ++k) {
        const int i = first + k;
        // From 1 to 23, never zero: item 10 gives 70 % 23 + 1 = 2.
        const int qty = (i * 7) % 23 + 1;
        // Dividing by 4.0 keeps the quarters: item 10 gives 12.5 + 370 / 4.0 = 105.
        const double price = 12.5 + (i * 37) % 400 / 4.0;
        xml += QStringLiteral("<Item No=\"%1\" Name=\"%2\" Spec=\"DN%3\" Qty=\"%4\" Price=\"%5\" Amount=\"%6\"/>")
                   .arg(numberFrom + k)
                   .arg(QString::fromUtf8(kinds[i % 8]))
                   .arg(15 + (i % 6) * 5)
                   .arg(qty)
                   .arg(price)
                   .arg(qty * price);
    }
}
