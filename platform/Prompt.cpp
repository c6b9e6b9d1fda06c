/*
 * Sends modal questions to whichever service is installed and holds both the Qt and the scripted
 * implementation. A call fetches the service through Prompt() under g_lock, and the lock is free
 * again before the question is asked, so an open box does not block a change of service. The
 * button helpers turn the flags into ids; both implementations fall back on them when nobody
 * chose. The Qt service carries the question over to the application's thread, while the scripted
 * one answers from queues guarded by its own lock.
 */
#include "Prompt.h"

#include <QApplication>
#include <QInputDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>

#include <cstdio>

namespace {

std::mutex g_lock;
// Null stands for the Qt service, so nothing has to be installed at program start.
std::shared_ptr<IPromptService> g_service;

std::shared_ptr<IPromptService> QtService()
{
    static const std::shared_ptr<IPromptService> service = std::make_shared<TQtPromptService>();
    return service;
}

QMessageBox::StandardButton ToQt(int id)
{
    switch (id) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    default: return QMessageBox::NoButton;
    }
}

// The window a box belongs to: the one in front, else the program's shown main
// window. A box of its own (without one) may be put behind that window by the
// window manager, above all when the window comes up after it (a maximised
// viewer whose load asked first), and is then never seen.
QWidget* BoxOwner()
{
    // The modal widget comes first, so that a question asked from within a dialog belongs to that
    // dialog and not to the window behind it.
    if (QWidget* w = QApplication::activeModalWidget())
        return w;
    if (QWidget* w = QApplication::activeWindow())
        return w;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w->isVisible() && !w->isMinimized())
            return w;
    return nullptr;
}

// Has to run on the application's thread, which TQtPromptService::MessageBox sees to.
int ShowBox(const QString& text, const QString& caption, unsigned flags)
{
    QMessageBox box(BoxOwner());
    box.setWindowTitle(caption);
    box.setText(text);
    switch (flags & MB_ICONMASK) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    const std::vector<int> ids = PromptButtons(flags);
    for (int id : ids)
        box.addButton(ToQt(id));
    // Comes after the buttons are added, because Qt looks the default button up among those the
    // box already has.
    box.setDefaultButton(ToQt(PromptDefaultButton(flags)));
    box.setEscapeButton(box.button(ToQt(PromptEscapeButton(flags))));
    box.exec();
    for (int id : ids)
        if (box.clickedButton() == box.button(ToQt(id)))
            return id;
    // Reached when the box ended without one of its buttons being recorded as clicked.
    return PromptEscapeButton(flags);
}

} // namespace

std::vector<int> PromptButtons(unsigned flags)
{
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
    }
}

int PromptDefaultButton(unsigned flags)
{
    const std::vector<int> ids = PromptButtons(flags);
    // The flag holds the button's index in its third hex digit: MB_DEFBUTTON2 is 0x100, so n is 1,
    // which is IDNO for MB_YESNO but out of range for MB_OK.
    const size_t n = (flags & MB_DEFMASK) >> 8;
    return n < ids.size() ? ids[n] : ids.front();
}

int PromptEscapeButton(unsigned flags)
{
    if (flags & MB_CLOSEASDEFAULT)
        return PromptDefaultButton(flags);
    const std::vector<int> ids = PromptButtons(flags);
    // The order of the candidates decides: MB_YESNOCANCEL has both No and Cancel, and Cancel wins.
    for (int id : {IDCANCEL, IDNO, IDABORT})
        for (int b : ids)
            if (b == id)
                return id;
    return ids.front();
}

std::shared_ptr<IPromptService> Prompt()
{
    // The caller gets shared ownership, so a service replaced while its box is open lives until
    // the call returns.
    std::lock_guard<std::mutex> g(g_lock);
    return g_service ? g_service : QtService();
}

std::shared_ptr<IPromptService> SetPromptService(std::shared_ptr<IPromptService> service)
{
    std::lock_guard<std::mutex> g(g_lock);
    // Never null, so the result can be handed back later to restore what was in use.
    std::shared_ptr<IPromptService> previous = g_service ? g_service : QtService();
    g_service = std::move(service);
    return previous;
}

int PromptMessageBox(const QString& text, const QString& caption, unsigned flags)
{
    return Prompt()->MessageBox(text, caption, flags);
}

bool PromptInputQuery(const QString& caption, const QString& prompt, QString& value)
{
    return Prompt()->InputQuery(caption, prompt, value);
}

bool IPromptService::InputQuery(const QString&, const QString&, QString&) { return false; }

bool TQtPromptService::InputQuery(const QString& caption, const QString& prompt, QString& value)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return false;
    bool ok = false;
    QString text;
    // Captures locals by reference, which holds because both branches below wait until ask has
    // run.
    auto ask = [&] { text = QInputDialog::getText(nullptr, caption, prompt, QLineEdit::Normal, value, &ok); };
    // A blocking queued call to one's own thread would wait for itself forever, hence the direct
    // call.
    if (QThread::currentThread() == app->thread())
        ask();
    else
        QMetaObject::invokeMethod(app, ask, Qt::BlockingQueuedConnection);
    // A cancelled question leaves value as it was.
    if (ok)
        value = text;
    return ok;
}

int TQtPromptService::MessageBox(const QString& text, const QString& caption, unsigned flags)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
        return PromptEscapeButton(flags);
    }
    if (QThread::currentThread() == app->thread())
        return ShowBox(text, caption, flags);
    // Preset to the dismissing answer, which stands if the call cannot be delivered.
    int result = PromptEscapeButton(flags);
    QMetaObject::invokeMethod(
        app, [&] { result = ShowBox(text, caption, flags); }, Qt::BlockingQueuedConnection);
    return result;
}

void TScriptedPrompt::PushAnswer(int id)
{
    std::lock_guard<std::mutex> g(FLock);
    FAnswers.push_back(id);
}

int TScriptedPrompt::MessageBox(const QString& text, const QString& caption, unsigned flags)
{
    TCall call{text, caption, flags};
    std::function<int(const TCall&)> handler;
    {
        std::lock_guard<std::mutex> g(FLock);
        FCalls.push_back(call);
        if (!FAnswers.empty()) {
            const int id = FAnswers.front();
            FAnswers.pop_front();
            return id;
        }
        // Copied under the lock but called after it is released, so that a handler may use Calls()
        // or PushAnswer() without locking FLock twice.
        handler = Handler;
    }
    return handler ? handler(call) : PromptDefaultButton(flags);
}

void TScriptedPrompt::PushInput(const QString& text)
{
    std::lock_guard<std::mutex> g(FLock);
    FInputs.push_back(text);
}

bool TScriptedPrompt::InputQuery(const QString& caption, const QString& prompt, QString& value)
{
    std::lock_guard<std::mutex> g(FLock);
    // Recorded even when no input is left and the question counts as cancelled.
    FCalls.push_back(TCall{prompt, caption, 0});
    if (FInputs.empty())
        return false;
    value = FInputs.front();
    FInputs.pop_front();
    return true;
}

std::vector<TScriptedPrompt::TCall> TScriptedPrompt::Calls() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FCalls;
}

TScopedPrompt::TScopedPrompt() : FPrompt(std::make_shared<TScriptedPrompt>())
{
    FPrevious = SetPromptService(FPrompt);
}

// Nested scopes end in reverse order, so each puts back the service it found.
TScopedPrompt::~TScopedPrompt() { SetPromptService(FPrevious); }
