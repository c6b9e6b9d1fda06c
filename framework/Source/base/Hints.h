// THintExtend: hints that depend on the mouse position. The control's owner
// says, for each position, which hint text applies and under which id; the
// visible hint is withdrawn as soon as the mouse reaches a place with another id.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

// The hint request as the hooked control sees it.
struct THintInfo {
    QWidget* HintControl = nullptr;
    QPoint CursorPos;  // in the control's client coordinates
    QPoint HintPos;    // on the screen
    QString HintStr;
    int HideTimeout = -1;  // ms; -1 lets Qt decide from the text length
};

// A control shows hints unless its "ShowHint" property is set to false.
bool ControlShowHint(const QWidget* control);
void SetControlShowHint(QWidget* control, bool show);

class THintExtend : public QObject {
public:
    using THintCheckEvent = std::function<void(QWidget* Source, int X, int Y, QString& HintStr, int32_t& ShowID)>;
    using TShowHintEvent = std::function<void(QString& HintStr, bool& CanShow, THintInfo& HintInfo)>;

    explicit THintExtend(QObject* owner = nullptr);
    ~THintExtend() override;

    QWidget* Control() const { return FControl; }
    void SetControl(QWidget* control);
    // Id of the hint shown now; 0 = none.
    int32_t ShowID() const { return FShowID; }

    TShowHintEvent OnShowHint;
    THintCheckEvent OnHintCheck;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Unhook();

    QPointer<QWidget> FControl;
    bool FSavedTracking = false;  // the control's mouse tracking before the hook
    int32_t FShowID = 0;
};
