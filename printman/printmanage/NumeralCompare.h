// Report names compared with their numbers by value: Chinese numerals and
// digit runs become zero-padded numbers before an ordinal comparison, and an
// optional order text ("<投,控><封,扉>") puts keyword groups first.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

QString NormalizeNumerals(const QString& text, int width);
QString NormalizeDigitRun(const QString& run, int width);
QString GroupOrderKey(const QString& text, const QList<QStringList>& groups);
// The groups of an order text: "|" counts as ",", each "<...>" one group.
QList<QStringList> ParseOrderGroups(const QString& order);
int32_t CompareNumeralText(const QString& a, const QString& b, const QString& order);
