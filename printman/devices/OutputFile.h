// Every output of the print engine (PDF files, workbooks, HTML pages, a
// printer writing a file) is written under a free name beside its target and
// put in place of it only when whole, by one rule: a target the user made
// read-only is kept as it is, whoever runs the program (root too, for whom
// the system would allow the write), and the run says so and fails.
#pragma once

#include <QString>

// How finishing an output file ended; Reason says why it failed.
struct TOutputStatus {
    bool Ok = true;
    QString Reason;
};

// Why target may not be written over ("文件只读，未覆盖", for the caller to
// name the file); empty when it may (no such file, or one its writer may
// change). A file is read-only when its mode gives no one the right to write
// it, or when the running user may not write it.
QString OutputRefusal(const QString& target);

// Why a new file could not be made in folder (an existing folder the
// program may write in, as far as the system's check of it says) when the
// system answered err: the folder named with the reason ("…中不能新建文件"
// for a file system that makes none, such as /proc).
QString NewFileRefusal(int err, const QString& folder);

// Puts the finished file in place of target, with the target's permissions
// (a new target gets those of a new file of the user), unless target is
// read-only; the finished file is then left for the caller to remove.
TOutputStatus ReplaceOutput(const QString& finished, const QString& target);

// Why a file could not be written in folder when its writer keeps the
// system's error to itself (Qt's PDF engine, the workbook library): a probe
// written there and flushed to the disk answers ("磁盘空间不足", "超出磁盘配额",
// "文件系统只读", a folder the file system gives no right to write in).
// Asked before the writer's partial files are removed, while they still take
// their room; empty when the probe is written whole (another cause).
QString WriteFailureReason(const QString& folder);
