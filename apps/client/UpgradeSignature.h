// The signature of an upgrade list. The service signs, with Ed25519, a text
// made from every entry of the list (UpgradeSignedText); the client verifies it
// with the public key of its settings before it downloads anything, and the
// updater verifies it again before it installs anything.
//
// Signed text, UTF-8: the line "KorvaneUpgradeList 2", the line "Expires",
// TAB, the list's Expires (decimal Unix time), then one line per entry in list
// order: FileName, FileVersion, FileSize (decimal), FileHash (lower case),
// RelativePath ("\" turned into "/"), SoftClassify and SoftVersion (the
// installed version the request named), joined by tabs. Every line ends with
// LF. A field holding a control character makes the list unsignable (empty text).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

class TUpgradeFileList;

QByteArray UpgradeSignedText(const TUpgradeFileList& list);

// Raw 32-byte public key from its Base64 text; empty when the text is not one.
QByteArray DecodeUpgradePublicKey(const QString& base64);

// True when list.Signature is a valid signature by publicKey (raw 32 bytes).
// Otherwise false and why says what failed.
bool VerifyUpgradeList(const TUpgradeFileList& list, const QByteArray& publicKey, QString& why);

// True when a (verified) list still answers the request now: it has not
// expired, and every entry to download (FileSize > 0) upgrades from a version
// that installed accepts for its module class (the version the client asked
// about, or what is installed now) to a newer one. Otherwise false and why
// says what failed. A list played back later or to another installation fails.
bool UpgradeListCurrent(const TUpgradeFileList& list, int64_t nowUnix,
                        const std::function<bool(const QString& classify, const QString& version)>& installed,
                        QString& why);

// Ed25519 primitives on raw keys (32-byte public key, 32-byte private seed).
bool Ed25519Verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);
QByteArray Ed25519Sign(const QByteArray& privateSeed, const QByteArray& message);
