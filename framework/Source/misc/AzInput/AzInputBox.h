// The edit-change handler that keeps typed text in ASCII forms (see
// TAzPublicFunction::GetFormatText), for edit boxes and editable combo boxes.
#pragma once

#include "AzPublicFunction.h"

class QObject;

class TAzInputBox : public TAzPublicFunction {
public:
    // Connect it to a QLineEdit's or an editable QComboBox's textChanged with
    // the box as sender: replaces the text by GetFormatText of it and keeps the
    // selection (and cursor). Any other sender is left alone.
    static void FormatInputBoxText(QObject* sender);
};
