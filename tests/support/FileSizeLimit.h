// Runs a step with the process's file size limit lowered: a write past it
// fails as on a full disk (SIGXFSZ ignored, so the write only returns an error).
#pragma once

#include <csignal>
#include <sys/resource.h>

template <typename Step>
void WithFileSizeLimit(rlim_t bytes, Step step)
{
    signal(SIGXFSZ, SIG_IGN);
    rlimit was{};
    getrlimit(RLIMIT_FSIZE, &was);
    rlimit small = was;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
    step();
    setrlimit(RLIMIT_FSIZE, &was);
}
