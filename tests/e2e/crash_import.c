/* The DLL crash_missing_export.exe imports from: built twice, with the function it needs and (CRASH_IMPORT_STUB)
   without, so that a release can pair the program with a DLL of another release. */
#ifdef CRASH_IMPORT_STUB
__declspec(dllexport) int crash_import_other(void) {
    return 0;
}
#else
__declspec(dllexport) int crash_import_needed(void) {
    return 0;
}
#endif
