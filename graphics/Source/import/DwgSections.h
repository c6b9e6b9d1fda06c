// The checks a DWG carries for its own data: R13 to 2000 a CRC after its header
// and class sections and each piece of its object map, 2004 and later (but
// 2007) a checksum in the header of every page of every section. The DWG reader
// reads past a failing check without a word (it only sets an error bit); these
// say which section holds the damage.
#pragma once

#include <QByteArray>
#include <QString>

// Why a DWG's data fail the format's own checks, naming the section and where,
// in the user's words ("文件已损坏, ..."); empty when every check this knows of
// passes or the file's version has none that it knows (2007).
QString DwgDamageReason(const QByteArray& bytes);

// The words for a DWG the reader found a wrong check sum in, when no check of
// DwgDamageReason names the section.
QString DwgUnnamedDamageWords();
