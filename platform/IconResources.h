// Icons carried inside a module file, found by the module's file and an
// icon index as the shell finds them.
//
// The icons live in the ELF section ".kvicons" of the module:
//   "KVIC", uint32 group count, then per group: uint16 name length, the name
//   (UTF-8), uint32 size and that many bytes of an icon file (.ico).
// All numbers little-endian. Icon index N is the group at position N in name
// order. Icon files hold PNG images (one per size, 32 bits per pixel).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>

constexpr const char* IconSectionName = ".kvicons";

// An icon file with one PNG entry per image.
QByteArray BuildIconFile(const QList<QImage>& images);
// The image of an icon file closest to size (the smallest one at least that
// large, else the largest); null when the data is not an icon file.
QImage IconFileImage(const QByteArray& ico, int size);

// The section's content for named icon files.
QByteArray BuildIconResources(const QList<QPair<QString, QByteArray>>& groups);
// Names and icon files of a section's content, in name order; empty when malformed.
QList<QPair<QString, QByteArray>> ParseIconResources(const QByteArray& data);

// The content of a named section of an ELF file; empty when there is none.
QByteArray ReadElfSection(const QString& fileName, const QByteArray& sectionName);

// The icon at index of a module, as an image of about size pixels; null when
// the module has no such icon.
QImage ExtractModuleIcon(const QString& moduleFile, int index, int size);
