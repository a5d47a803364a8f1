// Makes a placeholder file and holds it until it is killed, for the test that kills it:
//
//   placeholder_holder PATH
//
// Writes one byte to its standard output once the file is made. Exit code 2 when it cannot be made or on a bad
// command line.
#include <windows.h>

#include "ui/placeholder_file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    try {
        const PlaceholderFile placeholder(argv[1]);
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "+", 1, &written, nullptr);
        Sleep(INFINITE);
    } catch (...) {
        return 2;
    }
}
