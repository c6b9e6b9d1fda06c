// What the run elements (pipes, trays, ducts) share: splitting a run at a
// point into two copies.
#pragma once

#include "BasicFigures.h"

#include <memory>

namespace elmruns {

// Two copies of the run split at p (owned by the caller), or False with
// both nil: only segment and arc runs split.
template <class T>
bool BreakRun(T* self, const TVec2& p, T*& pipe1, T*& pipe2, double eps)
{
    pipe1 = nullptr;
    pipe2 = nullptr;
    auto copyWith = [self](auto apply) {
        std::unique_ptr<T> run(static_cast<T*>(self->NewCopy()));
        apply(run->InnerEntity());
        return run;
    };
    std::unique_ptr<T> a, b;
    if (auto* seg = dynamic_cast<TSegment*>(self->InnerEntity())) {
        TSegment* s1 = nullptr;
        TSegment* s2 = nullptr;
        if (!seg->BreakByPoint(p, eps, s1, s2))
            return false;
        std::unique_ptr<TSegment> h1(s1), h2(s2);
        auto take = [](const TSegment* piece) {
            return [piece](TEntity* e) {
                auto* s = static_cast<TSegment*>(e);
                s->SetStartPoint(piece->startPoint());
                s->SetEndPoint(piece->EndPoint());
            };
        };
        a = copyWith(take(h1.get()));
        b = copyWith(take(h2.get()));
    } else if (auto* arc = dynamic_cast<TArc*>(self->InnerEntity())) {
        TArc* a1 = nullptr;
        TArc* a2 = nullptr;
        if (!arc->BreakByPoint(p, eps, a1, a2))
            return false;
        std::unique_ptr<TArc> h1(a1), h2(a2);
        auto take = [](const TArc* piece) {
            return [piece](TEntity* e) {
                auto* c = static_cast<TArc*>(e);
                c->SetStartAngle(piece->StartAngle());
                c->SetSweepAngle(piece->SweepAngle());
            };
        };
        a = copyWith(take(h1.get()));
        b = copyWith(take(h2.get()));
    } else {
        return false;
    }
    pipe1 = a.release();
    pipe2 = b.release();
    return true;
}

}  // namespace elmruns

#include "AzPublicFunction.h"
#include "SysFuns.h"

namespace elmruns {

// An elevation text in metres, taken to millimetres (3 decimals, half away from zero).
inline double HeightOfText(const QString& t)
{
    return RoundDecimals(SafeStrToFloat(t.trimmed()), 3) * 1000;
}

// Both elevations from "h" or "start,end" in metres, full-width forms allowed.
inline void ParseHeights(const QString& V, double& StartHi, double& EndHi)
{
    const QString T = TAzPublicFunction::GetFormatText(V);
    const int comma = T.indexOf(QLatin1Char(','));
    if (comma < 0) {
        StartHi = EndHi = HeightOfText(T);
    } else {
        StartHi = HeightOfText(T.left(comma));
        EndHi = HeightOfText(T.mid(comma + 1));
    }
}

}  // namespace elmruns
