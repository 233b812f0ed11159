#pragma once

#include <string>

// Is program on PATH?
bool installed(const std::string& program);

struct ShellRun {
    int status;          // the exit status; -1 when it did not exit
    std::string output;  // standard output
};

// Runs a command line with /bin/sh and takes its standard output.
ShellRun shell(const std::string& command);
