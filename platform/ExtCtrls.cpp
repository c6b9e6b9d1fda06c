/*
 * Runs a QTimer behind Enabled and Interval: each change goes through Update, which restarts it,
 * and each timeout through Tick.
 */
#include "ExtCtrls.h"

TTimer::TTimer(QObject* owner) : QObject(owner), FTimer(this)
{
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
    Update();
}

void TTimer::SetEnabled(bool on)
{
    if (on == FEnabled)
        return;
    FEnabled = on;
    Update();
}

void TTimer::SetInterval(int ms)
{
    if (ms == FInterval)
        return;
    FInterval = ms;
    Update();
}

void TTimer::Update()
{
    FTimer.stop();
    if (FEnabled && FInterval > 0)
        FTimer.start(FInterval);
}

void TTimer::Tick()
{
    // Checked here too, because Tick can be called directly.
    if (FEnabled && FInterval > 0 && OnTimer)
        OnTimer(this);
}
