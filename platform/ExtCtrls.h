// The timer and the paint box of the window toolkit.
#pragma once

#include "Controls.h"

#include <QObject>
#include <QTimer>

#include <functional>

// A timer with the class library's rules: a change of Enabled or Interval
// restarts it, an interval of 0 never ticks, no tick without OnTimer.
class TTimer : public QObject {
public:
    explicit TTimer(QObject* owner = nullptr);

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool on);
    int Interval() const { return FInterval; }
    void SetInterval(int ms);
    // Free integer of the owner (table pages keep a countdown in it).
    int Tag = 0;

    std::function<void(TTimer* sender)> OnTimer;

    // Runs one tick now, as the running timer would: nothing when disabled,
    // with interval 0 or without OnTimer. Tests drive timers with it.
    void Tick();

private:
    void Update();

    QTimer FTimer;
    bool FEnabled = true;
    int FInterval = 1000;
};

// A control that paints through OnPaint on its canvas.
class TPaintBox : public TCustomControl {
public:
    explicit TPaintBox(QWidget* parent = nullptr) : TCustomControl(parent) {}

    std::function<void(TPaintBox* sender)> OnPaint;

protected:
    void Paint() override
    {
        if (OnPaint)
            OnPaint(this);
    }
};
