// TMyCustomForm: runs a macro dialog file (".Dlg"): the header text, then a
// form in the component stream. The controls are filled from a parameter
// text (NAME="value", ...) and, when the form closes with OK, give back their
// values in the same form.
#pragma once

#include "DfmStream.h"

#include <QString>

class QDialog;
class QObject;

inline const QString CustomDlgHeader = QStringLiteral("Korvnae RureDidiz-Dialog V1.0");

// The classes a dialog file may contain.
const QStringList& CustomDlgClasses();

class TMyCustomForm {
public:
    // The component name of the button clicked last.
    QString BtnName;

    // Runs the dialog; "" when it is cancelled or the file cannot be read
    // (then "打开文件: <file> 失败" is shown).
    QString Run(const QString& fileName, const QString& params);

    // The form of a component stream with its controls, not shown (for Run and tests).
    static QDialog* BuildForm(const TDfmObject& form, TMyCustomForm* owner);
};

// Writes a dialog file: the header and the form.
void WriteCustomDlgFile(const QString& fileName, const TDfmObject& form);
