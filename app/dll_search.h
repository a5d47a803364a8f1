#pragma once

// Limits every later DLL load (run-time loads and late-bound imports) to System32. Call first thing.
void RestrictDllSearchToSystem32();
