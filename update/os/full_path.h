#pragma once
#include <string>

// The path as the file system will open it (Windows only): relative to the current folder made absolute,
// separators unified, "." and ".." applied, the trailing dots and blanks of the last component dropped, device
// names mapped. Empty when the system cannot make it.
std::wstring FullPathName(const std::wstring& path);

// The full path of this process's executable (Windows only). Empty when the system cannot give it.
std::wstring ExecutablePathName();

// Whether the two paths name the same file once the system resolves them (Windows only): compared as full paths
// in any case, and, where they differ in a part holding a '~', by their long forms, so that a short (8.3) name
// matches the name it stands for. Never for an empty path.
bool NamesSameFile(const std::wstring& a, const std::wstring& b);
