// The process-wide set-up of Lumetra before its first window.
#pragma once

#include <QString>

#include <functional>

// Cipher class, file log, wide-line axis off, cursors, the stored entity
// classes and the warm-up worker.
void InitialEnvironment();
// Qt's own dialog texts in Chinese (once; needs the application object).
void InstallQtTranslations();
namespace InitialEnv {
// The drawing entity classes under their stream ids.
void RegisterEntityClasses();
}

class TInitialUtils {
public:
    // Starts the self-freeing worker that warms up the word likeness.
    static void InitialEnvironmentBack();
};

// True when the argument names a building model (".TMDL" anywhere, with case).
bool IsModelArgument(const QString& Arg);

// Runs proc on a self-freeing background thread (TBackThread), no finish step.
void StartBackThread(std::function<void()> proc);
