#pragma once
#include "update/os/handles_win.h"

#include <future>
#include <string>
#include <vector>

// What the check phase needs once the window has settled, made ready while it settles, on a thread of its own: the
// shell's system image list, which the first row binds (about 70 ms to build under Wine), the MAC text (about
// 10 ms), and the DLLs the query and its answer load at their first call (about 10 ms). None of it touches a
// window. Made after the first frame is drawn, so the thread takes no time from it; the GUI thread calls nothing
// of the shell before Mac() has returned.
class SettleAhead {
public:
    SettleAhead();
    SettleAhead(const SettleAhead&) = delete;
    SettleAhead& operator=(const SettleAhead&) = delete;

    // The MAC text, as GetMacAddress gives it; waits for the thread. Once only.
    std::string Mac();

private:
    struct Prepared {
        std::string mac;
        // Held until the check phase ends; by then each DLL the run uses holds its own load.
        std::vector<UniqueModule> dlls;
    };
    static Prepared Prepare();

    std::future<Prepared> prepared_;
    std::vector<UniqueModule> dlls_;
};
