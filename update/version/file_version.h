#pragma once
#include <cstdint>
#include <string>

// Installed file version: the file version words of a file's version resource (its fixed file information).
// Paths are full paths in the ANSI code page. The word readers each read the file afresh.

// A version word that could not be read.
inline constexpr std::uint32_t kNoVersionWord = 0xFFFFFFFF;

// dwFileVersionMS of the file, or kNoVersionWord on any failure. Throws only std::bad_alloc.
std::uint32_t GetFileVersionMS(const std::string& path);
// dwFileVersionLS of the file, or kNoVersionWord on any failure. Throws only std::bad_alloc.
std::uint32_t GetFileVersionLS(const std::string& path);

// "major.minor.release.build" in decimal, or "" when both words are kNoVersionWord (no readable version).
std::string FileVersionText(std::uint32_t ms, std::uint32_t ls);
// FileVersionText of the file's two words, read one after the other. Throws only std::bad_alloc.
std::string GetFileVersionString(const std::string& path);
