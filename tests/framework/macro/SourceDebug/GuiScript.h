// Steps of a GUI test that run while a macro is paused in its own event loop:
// each step waits for its condition, then acts; the next poll is scheduled
// before the action, since an action may start a run that only returns later.
#pragma once

#include <QTimer>
#include <deque>
#include <functional>

class TGuiScript {
public:
    void Then(std::function<bool()> when, std::function<void()> act) { FSteps.push_back({std::move(when), std::move(act)}); }
    void Start() { QTimer::singleShot(0, [this] { Poll(); }); }
    bool Done() const { return FSteps.empty() && FIdle; }

private:
    void Poll()
    {
        FIdle = false;
        if (FSteps.empty()) {
            FIdle = true;
            return;
        }
        if (!FSteps.front().When()) {
            QTimer::singleShot(10, [this] { Poll(); });
            return;
        }
        auto act = std::move(FSteps.front().Act);
        FSteps.pop_front();
        QTimer::singleShot(10, [this] { Poll(); });
        act();
    }
    struct TStep {
        std::function<bool()> When;
        std::function<void()> Act;
    };
    std::deque<TStep> FSteps;
    bool FIdle = false;
};
