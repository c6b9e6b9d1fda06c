// The one prompt service through which every modal question and message box
// of the programs goes. The default shows a QMessageBox; tests install a
// scripted service so that no test waits on a modal loop.
#pragma once

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Buttons, icons and default button, with the values of the Windows message box flags.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_TYPEMASK = 0xF,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_ICONMASK = 0xF0,
    MB_DEFBUTTON1 = 0x000,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_DEFMASK = 0xF00,
    // Closing the box (its window's close button, Escape) answers its default
    // button rather than No or Cancel: where going on is the harmless answer.
    MB_CLOSEASDEFAULT = 0x100000,
};

// The button the user chose.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

class IPromptService {
public:
    virtual ~IPromptService() = default;
    // Shows text with caption and the buttons and icon of flags; returns the chosen button id.
    virtual int MessageBox(const QString& text, const QString& caption, unsigned flags) = 0;
    // Asks for a line of text, value holding the proposal; false when cancelled.
    virtual bool InputQuery(const QString& caption, const QString& prompt, QString& value);
};

// The buttons of flags in display order, e.g. {IDYES, IDNO} for MB_YESNO.
std::vector<int> PromptButtons(unsigned flags);
// The default button of flags (MB_DEFBUTTONn); the first one when n is out of range.
int PromptDefaultButton(unsigned flags);
// The answer that dismisses without choosing: cancel, no or abort where the box has one, else OK
// (the default button with MB_CLOSEASDEFAULT).
int PromptEscapeButton(unsigned flags);

// The service in use; the Qt message box unless one was installed.
std::shared_ptr<IPromptService> Prompt();
// Installs a service (null restores the Qt one) and returns the previous one.
std::shared_ptr<IPromptService> SetPromptService(std::shared_ptr<IPromptService> service);
// Shorthand for Prompt()->MessageBox.
int PromptMessageBox(const QString& text, const QString& caption, unsigned flags);
// Shorthand for Prompt()->InputQuery.
bool PromptInputQuery(const QString& caption, const QString& prompt, QString& value);

// The Qt implementation: a modal QMessageBox on the main thread (a blocking
// call into it from other threads). Without a widget application it writes
// the text to stderr and answers with PromptEscapeButton.
class TQtPromptService : public IPromptService {
public:
    int MessageBox(const QString& text, const QString& caption, unsigned flags) override;
    bool InputQuery(const QString& caption, const QString& prompt, QString& value) override;
};

// A scripted service for tests: answers from a queue (or a handler), records every call.
class TScriptedPrompt : public IPromptService {
public:
    struct TCall {
        QString Text;
        QString Caption;
        unsigned Flags = 0;
    };

    // Answers taken in order; when none is left the handler answers, else the default button.
    void PushAnswer(int id);
    std::function<int(const TCall&)> Handler;

    int MessageBox(const QString& text, const QString& caption, unsigned flags) override;
    std::vector<TCall> Calls() const;

    // Text answers of InputQuery, taken in order; none left cancels. The
    // questions are recorded as calls with the prompt as text.
    void PushInput(const QString& text);
    bool InputQuery(const QString& caption, const QString& prompt, QString& value) override;

private:
    mutable std::mutex FLock;
    std::deque<int> FAnswers;
    std::deque<QString> FInputs;
    std::vector<TCall> FCalls;
};

// Installs a scripted prompt for the lifetime of the scope, then restores the previous service.
class TScopedPrompt {
public:
    TScopedPrompt();
    ~TScopedPrompt();
    TScopedPrompt(const TScopedPrompt&) = delete;
    TScopedPrompt& operator=(const TScopedPrompt&) = delete;
    TScriptedPrompt& operator*() { return *FPrompt; }
    TScriptedPrompt* operator->() { return FPrompt.get(); }

private:
    std::shared_ptr<TScriptedPrompt> FPrompt;
    std::shared_ptr<IPromptService> FPrevious;
};
