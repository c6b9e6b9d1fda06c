// The running-object table, shared by the processes of one user.
//
// RegisterActiveObject (Com.h) keeps the object in this process's table and
// publishes it in the user's table: one entry file per registration in a
// folder of the user's runtime folder that is the user's own and closed to
// everyone else, and a local socket in that folder, served on the thread that
// registered (through its Qt event loop), over which another process of the
// user calls the object by member name. GetActiveObject looks in this
// process first, then at the newest entry of the class whose process is
// alive and answers as this user; entries of ended processes are removed on
// the way. A thread without an event loop registers for its own process only.
#pragma once

#include "Com.h"

#include <QString>

// The folder of the user's table: "korvane-running" in the user's runtime
// folder. Empty when it cannot be made, or is not a real folder of this user
// closed to group and others: nothing is then shared with other processes.
QString RunningObjectFolder();

// The object of another process has gone away, or its process no longer answers.
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
