/*
 * Shows position-dependent tooltips for one hooked widget through a Qt event filter. SetControl
 * installs the filter and turns on mouse tracking; after that, tooltip requests bring a hint up
 * and mouse moves withdraw it once another id applies. FShowID carries the id from the request to
 * the later moves. For a tooltip request OnShowHint takes precedence over OnHintCheck.
 */
#include "Hints.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QVariant>

namespace {
const char* const kShowHint = "ShowHint";
}

bool ControlShowHint(const QWidget* control)
{
    const QVariant v = control ? control->property(kShowHint) : QVariant();
    // A null control or an unset property gives an invalid variant, which counts as "show".
    return !v.isValid() || v.toBool();
}

void SetControlShowHint(QWidget* control, bool show)
{
    if (control)
        control->setProperty(kShowHint, show);
}

THintExtend::THintExtend(QObject* owner) : QObject(owner) {}

THintExtend::~THintExtend() { Unhook(); }

void THintExtend::Unhook()
{
    // FControl is a QPointer, so a control destroyed in the meantime reads as null and is skipped
    // here.
    if (FControl) {
        FControl->removeEventFilter(this);
        FControl->setMouseTracking(FSavedTracking);
    }
    FControl = nullptr;
}

void THintExtend::SetControl(QWidget* control)
{
    if (control == FControl)
        return;
    Unhook();
    if (!control)
        return;
    FControl = control;
    // Hints follow every mouse move, as the control's window procedure saw them.
    FSavedTracking = control->hasMouseTracking();
    // Without tracking Qt sends moves only while a button is held down. The old setting has to be
    // read before this line.
    control->setMouseTracking(true);
    control->installEventFilter(this);
}

bool THintExtend::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != FControl || !ControlShowHint(FControl))
        return false;
    if (event->type() == QEvent::MouseMove) {
        if (OnHintCheck) {
            const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
            QString scratch;
            // Starts as the current id, so a handler that leaves it alone means "no change".
            int32_t id = FShowID;
            OnHintCheck(FControl, p.x(), p.y(), scratch, id);
            // With hint 3 showing, a place reporting 3 keeps it, while 5 or 0 hides it and clears
            // FShowID.
            if (FShowID != 0 && id != FShowID) {
                FShowID = 0;
                QToolTip::hideText();
            }
        }
        return false;
    }
    if (event->type() != QEvent::ToolTip)
        return false;
    auto* help = static_cast<QHelpEvent*>(event);
    if (OnShowHint) {
        THintInfo info;
        info.HintControl = FControl;
        info.CursorPos = help->pos();
        info.HintPos = help->globalPos();
        info.HintStr = FControl->toolTip();
        QString text = info.HintStr;
        bool canShow = true;
        OnShowHint(text, canShow, info);
        // Position and timeout are read back from info, so the handler may change them; the text
        // comes from its first argument, not from info.HintStr.
        if (canShow && !text.isEmpty())
            QToolTip::showText(info.HintPos, text, FControl, QRect(), info.HideTimeout);
        else
            QToolTip::hideText();
        return true;
    }
    if (OnHintCheck) {
        QString text = FControl->toolTip();
        int32_t id = 0;
        OnHintCheck(FControl, help->pos().x(), help->pos().y(), text, id);
        if (id != 0) {
            FShowID = id;
            if (!text.isEmpty())  // an empty hint shows nothing, as on Windows
                QToolTip::showText(help->globalPos(), text, FControl);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return false;
}
