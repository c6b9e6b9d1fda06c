// The peak resident size of the process so far, for benchmarks that report
// what a run costs in memory.
#pragma once

#include <QByteArray>
#include <QFile>

// A size line of /proc/self/status (key with its colon, such as "VmRSS:"),
// in MB; 0 where the kernel does not tell.
inline double statusMB(const QByteArray& key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith(key))
            return l.mid(key.size()).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

// In MB; 0 where the kernel does not tell.
inline double peakMB() { return statusMB("VmHWM:"); }
