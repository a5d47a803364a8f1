#pragma once
#include <map>
#include <memory>
#include <vector>

#include "app/row_fetch.h"
#include "update/client/connection_pool.h"
#include "update/client/http_client.h"
#include "update/os/task_fibers_win.h"

class TMainForm;
class UpdateWorkflow;

// The download phase's rows fetched side by side: the row in its turn and the ones after it, each on a connection
// of its own, all on the GUI thread (see TaskFibers), while the window shows the row in turn. On a line with a
// round trip of its own, a file costs that round trip whatever the line's rate, and several under way at once
// hide it.
class RowFetches {
public:
    // Fetches under way at once, the row in turn's included: the browsers' six connections per host. 100 files of
    // 16 KiB over a 50 ms line at 2,000 KB/s took 1.89 s with six against 2.38 s with four, side by side on a loaded
    // machine, and 1.20 s with six (1.31x the line's limit, curl with six connections 1.15 s) on a quiet one
    // (bench/line_bench.py).
    static constexpr int kLanes = 6;
    // Between two files every lane gives its connection back to the pool and takes one again: a pool holding fewer
    // idle connections than there are lanes would close one that the next file wants, which then pays for a new
    // connection and handshake.
    static_assert(static_cast<std::size_t>(kLanes) == ConnectionPool::kMaxIdle, "one idle connection per lane");

    // The first lane is the workflow's own download client; the others are made like it.
    RowFetches(UpdateWorkflow& workflow, TMainForm& form);
    // Ends every fetch still under way; what the fetches made and did not put in place is removed.
    ~RowFetches();
    RowFetches(const RowFetches&) = delete;
    RowFetches& operator=(const RowFetches&) = delete;

    // Row `index`'s fetch once it has ended: the one begun ahead when the row still reads as it did, otherwise
    // one begun now. The rows after it are begun meanwhile, kLanes fetches at most; the bar shows row `index`.
    RowFetch& AwaitTurn(int index);
    // Row `index`'s turn is over: whatever it fetched and did not put in place is removed.
    void EndTurn(int index);

private:
    struct Lane {
        HttpClient* client = nullptr;
        std::unique_ptr<HttpClient> own; // every lane's client but the first
        RowFetch* serving = nullptr;
        std::function<void(void* event, TaskFibers::Clock::time_point deadline)> park; // its fetches' waits
    };
    Lane* FreeLane() const;
    // Whether a row of the lanes' reach from `index` on waits to begin while a lane is free.
    bool CanBeginAhead(int index) const;
    void BeginAhead(int index);
    void Begin(int index, Lane& lane);
    void Report(RowFetch& fetch, std::int64_t proceed, std::int64_t total);
    void Stop(RowFetch& fetch);

    UpdateWorkflow& workflow_;
    TMainForm& form_;
    TaskFibers fibers_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::map<int, std::unique_ptr<RowFetch>> fetches_;
    int inTurn_ = -1;
};
