// The shell's preview handler opened on a file inside a pane, as Explorer
// opens it, for the preview benchmarks.
#pragma once

#include "PreviewHandler.h"

#include <QString>
#include <QWidget>

#include <string>

// The handler after DoPreview; the caller unloads and releases it.
inline TComPreviewHandler* OpenPreview(const QString& file, QWidget* pane)
{
    const std::u16string path = file.toStdU16String();
    TComPreviewHandler* obj = TFilePreviewHandler::Class.GetComClass();
    obj->SetPreviewHandlerClass(&TFilePreviewHandler::Class);
    obj->ObjAddRef();
    dynamic_cast<IInitializeWithFile*>(obj)->Initialize(path.c_str(), 0);
    const RECT r{0, 0, pane->width(), pane->height()};
    obj->SetWindow(PreviewWindowOf(pane), &r);
    obj->DoPreview();
    return obj;
}
