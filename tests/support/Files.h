#pragma once

#include <string>
#include <vector>

// A path in /tmp that is this test process's own.
std::string temporaryPath(const std::string& name);
// Is there anything at path (a dangling link too)?
bool exists(const std::string& path);
// Waits up to 10 s (a loaded machine's start of a program) for path to appear.
bool waitFor(const std::string& path);
// What the file at path holds, byte for byte; empty when there is none.
std::string contents(const std::string& path);
// A file of the given contents at temporaryPath(name); its path.
std::string writeFile(const std::string& name, const std::string& contents);
// The text's lines, without their line ends.
std::vector<std::string> lines(const std::string& text);
// The text in single quotes, for a shell command line.
std::string quoted(const std::string& text);
