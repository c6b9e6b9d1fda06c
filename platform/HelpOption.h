// "--help" or "-h" as a program's first argument: its usage on standard output
// and exit status 0, before anything else starts (no window, no display).
#pragma once

#include <cstdio>
#include <cstring>

inline bool AnswerHelp(int argc, char** argv, const char* usage)
{
    if (argc < 2 || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0))
        return false;
    std::fputs(usage, stdout);
    std::fputc('\n', stdout);
    return true;
}
