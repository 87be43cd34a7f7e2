// Compresses bands of image rows on worker threads and hands the results
// back to the caller's thread in their original order.
//
// The caller fills Current(), calls Submit(), and gets every finished band
// through the emit function, in order, from inside Submit() or Finish(). At
// most `maxInFlight` bands exist at once: Submit() waits for the oldest one
// when that many are pending, which bounds memory whatever the image size.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace xtrscan {

struct Band {
    std::vector<uint8_t> raw;       // the rows as the format stores them
    std::vector<uint8_t> previous;  // the row before the band (empty for the first)
    std::vector<uint8_t> out;       // the compressed bytes
    uint32_t rows = 0;
    uint32_t firstRow = 0;
    uint32_t check = 0;  // a checksum the compress step may compute
    bool last = false;
    bool ok = true;
    bool done = false;
};

class BandPipeline {
public:
    using Work = std::function<void(Band&)>;   // on a worker thread
    using Emit = std::function<bool(Band&)>;   // on the caller's thread

    BandPipeline(unsigned workers, unsigned maxInFlight, Work work, Emit emit);
    ~BandPipeline();
    BandPipeline(const BandPipeline&) = delete;
    BandPipeline& operator=(const BandPipeline&) = delete;

    // The band being filled (empty raw, rows 0 after each Submit).
    Band& Current() { return *current_; }
    // Queues the current band; false once an emit has failed.
    bool Submit(bool last);
    // Waits for every queued band and emits it; false when one failed.
    bool Finish();

private:
    bool EmitReady(bool wait);
    void Run();

    Work work_;
    Emit emit_;
    unsigned maxInFlight_;
    std::unique_ptr<Band> current_;
    std::vector<std::unique_ptr<Band>> spare_;
    // Shared with the workers, under mutex_: the pending bands in order, the
    // ones no worker has taken yet, and the stop flag.
    std::mutex mutex_;
    std::condition_variable wake_;   // workers: a band to take, or stop
    std::condition_variable doneCv_; // caller: a band finished
    std::deque<Band*> queued_;
    bool stop_ = false;
    std::deque<std::unique_ptr<Band>> pending_;  // caller's thread only
    std::vector<std::thread> threads_;
    bool failed_ = false;
};

}  // namespace xtrscan
