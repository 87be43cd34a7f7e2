/*
 * Worker threads process bands in parallel while the calling thread keeps the results in order. A
 * submitted band sits in two queues: queued_, from which a worker takes it, and pending_, which
 * owns it until its turn to be emitted. Setting done under mutex_ is the worker's last touch of
 * the band; from then on the caller's thread may read and reuse it. The first failure latches
 * failed_, and nothing is emitted after it.
 */
#include "band_pipeline.h"

namespace xtrscan {

BandPipeline::BandPipeline(unsigned workers, unsigned maxInFlight, Work work, Emit emit)
    : work_(std::move(work)),
      emit_(std::move(emit)),
      maxInFlight_(maxInFlight < 1 ? 1 : maxInFlight),
      current_(std::make_unique<Band>()) {
    if (workers < 1) workers = 1;
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Run(); });
}

BandPipeline::~BandPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void BandPipeline::Run() {
    for (;;) {
        Band* band = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queued_.empty(); });
            // Stop alone does not end a worker: bands still queued are worked off first, so the
            // destructor waits for them too.
            if (queued_.empty()) return;  // stopping with nothing left
            band = queued_.front();
            queued_.pop_front();
        }
        // Runs without the lock, otherwise the workers would take turns.
        work_(*band);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            band->done = true;
        }
        doneCv_.notify_all();
    }
}

bool BandPipeline::EmitReady(bool wait) {
    while (!pending_.empty()) {
        Band& front = *pending_.front();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (wait) {
                doneCv_.wait(lock, [&] { return front.done; });
            } else if (!front.done) {
                return !failed_;
            }
        }
        if (!failed_ && (!front.ok || !emit_(front))) failed_ = true;
        std::unique_ptr<Band> band = std::move(pending_.front());
        pending_.pop_front();
        spare_.push_back(std::move(band));
        // Only the oldest band is worth blocking for; those behind it go out now only if already
        // done.
        wait = false;
    }
    return !failed_;
}

// After false, current_ may have been handed over without a replacement, so Current() must not be
// used again.
bool BandPipeline::Submit(bool last) {
    if (failed_) return false;
    current_->last = last;
    current_->done = false;
    current_->ok = true;
    Band* queued = current_.get();
    pending_.push_back(std::move(current_));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued_.push_back(queued);
    }
    wake_.notify_one();
    // Hand out what is finished; wait for the oldest while too many are out.
    if (!EmitReady(false)) return false;
    // With a limit of 4, this leaves at most 3 bands pending beside the one being filled.
    while (pending_.size() >= maxInFlight_) {
        if (!EmitReady(true)) return false;
    }
    if (!spare_.empty()) {
        current_ = std::move(spare_.back());
        spare_.pop_back();
    } else {
        current_ = std::make_unique<Band>();
    }
    current_->raw.clear();
    current_->previous.clear();
    current_->out.clear();
    current_->rows = 0;
    current_->check = 0;
    current_->last = false;
    return true;
}

bool BandPipeline::Finish() {
    while (!pending_.empty()) {
        if (!EmitReady(true)) break;
    }
    // A failure still waits for every band, so none is written after return.
    while (!pending_.empty()) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            Band& front = *pending_.front();
            doneCv_.wait(lock, [&] { return front.done; });
        }
        pending_.pop_front();
    }
    return !failed_;
}

}  // namespace xtrscan
