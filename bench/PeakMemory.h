// The peak resident size of the process so far, for benchmarks that report
// what a run costs in memory.
#pragma once

#include <QByteArray>
#include <QFile>

// In MB; 0 where the kernel does not tell.
inline double peakMB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmHWM:"))
            return l.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}
