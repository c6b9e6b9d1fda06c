// The signature of an upgrade list. The service signs, with Ed25519, a text
// made from every entry of the list (UpgradeSignedText); the client verifies it
// with the public key of its settings before it downloads anything, and the
// updater verifies it again before it installs anything.
//
// Signed text, UTF-8: the line "KorvaneUpgradeList 1", then one line per
// entry in list order: FileName, FileVersion, FileSize (decimal), FileHash (lower
// case), RelativePath ("\" turned into "/") and SoftClassify, joined by tabs.
// Every line ends with LF. A field holding a control character makes the list
// unsignable (empty text).
#pragma once

#include <QByteArray>
#include <QString>

class TUpgradeFileList;

QByteArray UpgradeSignedText(const TUpgradeFileList& list);

// Raw 32-byte public key from its Base64 text; empty when the text is not one.
QByteArray DecodeUpgradePublicKey(const QString& base64);

// True when list.Signature is a valid signature by publicKey (raw 32 bytes).
// Otherwise false and why says what failed.
bool VerifyUpgradeList(const TUpgradeFileList& list, const QByteArray& publicKey, QString& why);

// Ed25519 primitives on raw keys (32-byte public key, 32-byte private seed).
bool Ed25519Verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);
QByteArray Ed25519Sign(const QByteArray& privateSeed, const QByteArray& message);
