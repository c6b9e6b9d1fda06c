// The Delphi TDateTime: days since 1899-12-30 as a double, in local time.
// Every stored or sent date goes through these conversions.
#pragma once

#include <QDateTime>

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;

TDateTime DateTimeFromQDateTime(const QDateTime& dt);
// Local time; an invalid or NaN value gives an invalid QDateTime.
QDateTime QDateTimeFromDateTime(TDateTime v);
TDateTime Now();
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0);
// Seconds since the Unix epoch (UTC) to local TDateTime and back.
TDateTime UnixToDateTime(qint64 secs);
qint64 DateTimeToUnix(TDateTime v);
