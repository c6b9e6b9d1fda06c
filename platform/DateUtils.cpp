/*
 * Converts between QDateTime and TDateTime; the other functions here go through the first two, so
 * the sign and rounding rules live there alone. An invalid date becomes 0.0.
 */
#include "DateUtils.h"

#include <cmath>

namespace {
const QDate kEpoch(1899, 12, 30);
}

TDateTime DateTimeFromQDateTime(const QDateTime& dt)
{
    if (!dt.isValid())
        return 0.0;
    const QDateTime local = dt.toLocalTime();
    const qint64 days = kEpoch.daysTo(local.date());
    // 1899-12-29 06:00 gives days -1 and frac 0.25, so the result is -1.25.
    const double frac = local.time().msecsSinceStartOfDay() / MSecsPerDay;
    // Before the epoch Delphi keeps the time as a positive fraction of a negative day.
    return days >= 0 ? days + frac : days - frac;
}

QDateTime QDateTimeFromDateTime(TDateTime v)
{
    if (!std::isfinite(v))
        return {};
    const double whole = std::trunc(v);
    const double frac = std::fabs(v - whole);
    qint64 ms = std::llround(frac * MSecsPerDay);
    qint64 days = static_cast<qint64>(whole);
    // Rounding can reach a full day: 1.999999999999 gives 86400000 ms, which becomes 0 ms of day
    // 2. Before the epoch the carry goes down, from -1 to -2.
    if (ms >= static_cast<qint64>(MSecsPerDay)) {
        ms -= static_cast<qint64>(MSecsPerDay);
        days += v >= 0 ? 1 : -1;
    }
    return QDateTime(kEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)), Qt::LocalTime);
}

TDateTime Now() { return DateTimeFromQDateTime(QDateTime::currentDateTime()); }

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    return DateTimeFromQDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::LocalTime));
}

TDateTime UnixToDateTime(qint64 secs)
{
    return DateTimeFromQDateTime(QDateTime::fromSecsSinceEpoch(secs, Qt::UTC));
}

qint64 DateTimeToUnix(TDateTime v)
{
    QDateTime d = QDateTimeFromDateTime(v);
    return d.isValid() ? d.toSecsSinceEpoch() : 0;
}
