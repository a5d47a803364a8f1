#include "app/row_fetches.h"

#include "app/client_settings.h"
#include "app/message_pump.h"
#include "app/update_workflow.h"
#include "ui/mainFormUnit.h"

#include <algorithm>

RowFetches::RowFetches(UpdateWorkflow& workflow, TMainForm& form)
    : workflow_(workflow), form_(form), fibers_(DispatchWaitingMessages) {
    for (int i = 0; i < kLanes; ++i) {
        auto lane = std::make_unique<Lane>();
        if (i == 0) {
            lane->client = &workflow.clHttpdl;
        } else {
            HttpClientSettings settings =
                UpdaterClientSettings(UpdateWorkflow::kDownloadTimeout, workflow.Connections, workflow.Line);
            // A cookie a file's answer sets goes with the next file's request, whichever lane asks for it.
            settings.cookies = workflow.clHttpdl.Cookies();
            lane->own = std::make_unique<HttpClient>(std::move(settings));
            lane->client = lane->own.get();
            lane->client->SetDispatch(DispatchWaitingMessages);
        }
        Lane& self = *lane;
        lane->park = [this, &self](void* event, TaskFibers::Clock::time_point deadline) {
            // Asked before the wait too: a fetch stopped before its first turn must not wait out its time-out.
            const auto stopped = [&self] { return self.serving && self.serving->stopped; };
            if (stopped())
                throw RequestCancelled();
            fibers_.Park(event, deadline);
            if (stopped())
                throw RequestCancelled();
        };
        lane->client->SetPark(lane->park);
        lane->client->SetProgressHandler([this, &self](std::int64_t proceed, std::int64_t total) {
            Report(*self.serving, proceed, total);
            fibers_.YieldIfDue();
            if (self.serving->stopped)
                throw RequestCancelled();
        });
        // The close button ends the waits up to a file's own body, which a download under way finishes.
        lane->client->SetCancelCheck([&form] { return form.CancelMarkerSet(); });
        lanes_.push_back(std::move(lane));
    }
    // A row's box must not stall the rows fetched ahead: a server drops a send that makes no progress (nginx after
    // 60 s), and before fetching ahead those rows were not yet asked for.
    Application.SetWorkBehindBoxes([this] { fibers_.RunUntilMessage(); });
}

RowFetches::~RowFetches() {
    Application.SetWorkBehindBoxes(nullptr);
    for (auto& [index, fetch] : fetches_)
        fetch->stopped = true;
    fibers_.WakeAll();
    fibers_.RunUntil([this] { return !fibers_.Busy(); });
    fetches_.clear();
    for (auto& lane : lanes_) {
        lane->client->Close();
        lane->client->SetPark(nullptr);
        lane->client->SetProgressHandler(nullptr);
    }
}

RowFetch& RowFetches::AwaitTurn(int index) {
    inTurn_ = index;
    if (auto found = fetches_.find(index); found != fetches_.end()) {
        RowFetch& ahead = *found->second;
        // The caption can have been edited in place while the row waited: its file is the one it names now.
        if (ahead.fileName != form_.ListView1.RowCaption(index) || ahead.url != form_.ListView1.RowSubItem(index, 2))
            EndTurn(index);
    }
    BeginAhead(index);
    RowFetch& fetch = *fetches_.at(index);
    if (fetch.outcome == RowFetch::Outcome::underWay) {
        workflow_.clHttpdlReceiveProgress(form_, &workflow_.clHttpdl, fetch.proceed, fetch.total);
    } else {
        // Arrived while an earlier row was shown: the bar fills at once.
        const std::int64_t whole = std::max(fetch.proceed, fetch.total);
        workflow_.clHttpdlReceiveProgress(form_, &workflow_.clHttpdl, whole, whole);
    }
    while (fetch.outcome == RowFetch::Outcome::underWay) {
        // A fetch ahead that ends frees its lane for the next row.
        fibers_.RunUntil([&] { return fetch.outcome != RowFetch::Outcome::underWay || CanBeginAhead(index); });
        BeginAhead(index);
    }
    return fetch;
}

void RowFetches::EndTurn(int index) {
    const auto found = fetches_.find(index);
    if (found == fetches_.end())
        return;
    Stop(*found->second);
    fetches_.erase(found);
}

void RowFetches::Stop(RowFetch& fetch) {
    if (fetch.outcome != RowFetch::Outcome::underWay)
        return;
    fetch.stopped = true;
    fibers_.WakeAll();
    fibers_.RunUntil([&fetch] { return fetch.outcome != RowFetch::Outcome::underWay; });
}

RowFetches::Lane* RowFetches::FreeLane() const {
    const auto lane = std::ranges::find_if(lanes_, [](const auto& lane) { return lane->serving == nullptr; });
    return lane == lanes_.end() ? nullptr : lane->get();
}

bool RowFetches::CanBeginAhead(int index) const {
    const int end = std::min(index + kLanes, form_.ListView1.RowCount());
    for (int row = index; row < end; ++row) {
        if (!fetches_.contains(row))
            return FreeLane() != nullptr;
    }
    return false;
}

void RowFetches::BeginAhead(int index) {
    const int end = std::min(index + kLanes, form_.ListView1.RowCount());
    for (int row = index; row < end; ++row) {
        if (fetches_.contains(row))
            continue;
        Lane* lane = FreeLane();
        if (!lane)
            return;
        Begin(row, *lane);
    }
}

void RowFetches::Begin(int index, Lane& lane) {
    auto made = std::make_unique<RowFetch>();
    RowFetch& fetch = *made;
    fetch.index = index;
    fetch.fileName = form_.ListView1.RowCaption(index);
    fetch.url = form_.ListView1.RowSubItem(index, 2);
    fetch.progress = [this, &fetch](std::int64_t proceed, std::int64_t total) { Report(fetch, proceed, total); };
    fetch.park = lane.park;
    fetches_[index] = std::move(made);
    lane.serving = &fetch;
    fibers_.Start([this, &fetch, &lane] {
        workflow_.FetchRow(fetch, *lane.client);
        lane.serving = nullptr;
    });
}

void RowFetches::Report(RowFetch& fetch, std::int64_t proceed, std::int64_t total) {
    fetch.proceed = proceed;
    fetch.total = total;
    if (fetch.index == inTurn_)
        workflow_.clHttpdlReceiveProgress(form_, &workflow_.clHttpdl, proceed, total);
}
