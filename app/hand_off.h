#pragma once
#include <string>

// Starts the program at `path` with the show command SW_SHOW and no arguments, without waiting for it, when
// `path` names an existing file (not a folder). The path goes to the system whole, so blanks in it cannot
// split it into a program and arguments. Whether the start succeeds is not looked at.
void StartProgramIfFile(const std::wstring& path);
