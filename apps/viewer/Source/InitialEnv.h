// The process-wide set-up of Lumetra before its first window.
#pragma once

#include "QtTranslations.h"

#include <QString>

#include <functional>

// Before anything else in main (no thread started yet): where the kernel
// gives transparent huge pages only on request, runs the program afresh with
// glibc's malloc asking for them (glibc.malloc.hugetlb=1). A large drawing
// touches most of a gigabyte, and on a virtual machine each first touch of a
// 4 KiB page costs tens of microseconds. Returns only when no new run was
// needed or it could not be started.
void UseHugePageHeap(char** argv);
// Cipher class, file log, wide-line axis off, cursors, the stored entity
// classes and the warm-up worker.
void InitialEnvironment();
namespace InitialEnv {
// The drawing entity classes under their stream ids.
void RegisterEntityClasses();
}

class TInitialUtils {
public:
    // Starts the self-freeing worker that warms up the word likeness.
    static void InitialEnvironmentBack();
};

// True when the argument names a building model: ".TMDL" anywhere in it, in
// any letter case (file names on Linux come in either).
bool IsModelArgument(const QString& Arg);

// Runs proc on a self-freeing background thread (TBackThread), no finish step.
void StartBackThread(std::function<void()> proc);
