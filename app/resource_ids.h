#pragma once
// Resource identifiers shared by updater.rc and the code that loads them.
#define IDI_APPICON 1
