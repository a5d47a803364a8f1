#pragma once
#include <future>
#include <string>

// What the check phase needs once the window has settled, made ready while it settles, on a thread of its own: the
// shell's system image list, which the first row binds (about 70 ms to build under Wine), and the MAC text (about
// 10 ms). Neither touches a window. Made after the first frame is drawn, so the thread takes no time from it; the
// GUI thread calls nothing of the shell before Mac() has returned.
class SettleAhead {
public:
    SettleAhead();
    SettleAhead(const SettleAhead&) = delete;
    SettleAhead& operator=(const SettleAhead&) = delete;

    // The MAC text, as GetMacAddress gives it; waits for the thread. Once only.
    std::string Mac();

private:
    std::future<std::string> mac_;
};
