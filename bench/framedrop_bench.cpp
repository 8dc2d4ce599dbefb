// The per-frame filter of the frame-drop monitor, as the camera pipeline calls it for every
// delivered frame: with no open node, with a few open nodes in the steady state (no gap), with a
// gap on every frame, and with nodes left over from an older preview only.
//
// Every benchmark builds its own monitor, opens its nodes through the stream indications the
// pipeline and the event framework use, and closes them again afterwards, so each run reports at
// most a handful of nodes and the pending report list stays short.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FrameDropMonitor.h"
#include "HostPlatform.h"

namespace {

using ost::DropFrameFilterType;
using ost::FrameDropMonitor;
using ost::bench::HotPathProbe;

constexpr uint64_t kT0 = 1700000000ULL * 1000000ULL;
constexpr unsigned long kPreviewKey = kT0 - 1000000;  // the preview started a second earlier
constexpr unsigned int kSceneMode = 59;
constexpr int kStreamKey = 0;
constexpr size_t kDetailsPerBucket = 10;  // a node keeps at most this many details per bucket

// Files every caught gap into the winning node, as the pipeline's drop callback does.
const ost::DropCallback& fileDropDetail()
{
    static const ost::DropCallback callback = [](unsigned long badFrameId, unsigned int missing,
                                                 ost::DroppedFrameCon& con) {
        FrameDropMonitor::setDropedVideoFrameDetail(badFrameId, missing, 33.3f, 5, 7, con);
    };
    return callback;
}

// A monitor of its own with open nodes, and the frame stream of one stream key through it.
// Nodes: 0 none; 1 a preview; 2 + a video; 3 + a snapshot in the video; 4 + an active zoom change.
class StreamFixture {
public:
    StreamFixture(benchmark::State& state, int nodes) : mState(state)
    {
        ost::host::resetAll();
        ost::host::setWallClock(kT0);
        mMonitor = std::make_unique<FrameDropMonitor>(SyncManager::getInstance());
        if (nodes >= 1) {
            startPreview(kPreviewKey);
        }
        if (nodes >= 2) {
            mMonitor->setDropedVideoGeneralDetail(kSceneMode, DropFrameFilterType::Video);
        }
        if (nodes >= 3) {
            ost::host::advanceWallClock(1000);  // the snapshot's millisecond key differs from the video's
            mSnapshotKey = (kT0 + 1000) / 1000 * 1000;
            mMonitor->setDropedVideoSnapshotDetail(kSceneMode);
        }
        if (nodes >= 4) {
            ost::host::advanceWallClock(1000);
            mMonitor->UpdateZoomData(0, 0);  // the first update only notes the camera
            mMonitor->UpdateZoomData(0, 1);  // a camera change opens the active zoom node
        }
        expectOpenNodes(static_cast<size_t>(nodes));
        // The first frame: the stream's table entry and the nodes' first frames exist from here on.
        frame(1);
    }

    ~StreamFixture()
    {
        mMonitor->Update(false);  // video stop
        if (mSnapshotKey != 0) {
            mMonitor->deActivateDetector(mSnapshotKey);
        }
        for (unsigned long key : mPreviews) {
            endPreview(key);  // also closes the zoom node
        }
        expectOpenNodes(0);
        if (!mMonitor->waitForPendingJobs(std::chrono::seconds(10))) {
            ost::bench::fail(mState, "the closed nodes' report jobs did not finish");
        }
    }
    StreamFixture(const StreamFixture&) = delete;
    StreamFixture& operator=(const StreamFixture&) = delete;

    void startPreview(unsigned long key)
    {
        mMonitor->ReceiveEvent(std::make_shared<OstCamera::DfxPreviewStartInd>(key, kSceneMode));
        mPreviews.push_back(key);
    }

    void endPreview(unsigned long key)
    {
        mMonitor->ReceiveEvent(std::make_shared<OstCamera::DfxPreviewEndInd>(key));
        mPreviews.erase(std::remove(mPreviews.begin(), mPreviews.end(), key), mPreviews.end());
    }

    // Delivers the next frame; its sequence number runs `sequenceStep` ahead of the last one
    // (1: no frame lost).
    void frame(unsigned int sequenceStep)
    {
        ++mFrameId;
        mSequence += sequenceStep;
        mMonitor->onFilter(DropFrameFilterType::Video, mFrameId, mSequence, kStreamKey, fileDropDetail());
    }

    void expectOpenNodes(size_t count)
    {
        size_t open = 0;
        {
            std::lock_guard<std::mutex> lock(mMonitor->mFilterMutex);
            open = mMonitor->mFilterCon.size();
        }
        if (open != count) {
            ost::bench::fail(mState, std::to_string(open) + " nodes open, expected " + std::to_string(count));
        }
    }

private:
    benchmark::State& mState;
    std::unique_ptr<FrameDropMonitor> mMonitor;
    std::vector<unsigned long> mPreviews;
    unsigned long mSnapshotKey = 0;
    unsigned long mFrameId = 0;
    unsigned int mSequence = 0;
};

void BM_OnFilterNoNode(benchmark::State& state)
{
    StreamFixture stream(state, 0);
    HotPathProbe probe(state);
    for (auto _ : state) {
        stream.frame(1);
        probe.tick();
    }
}
BENCHMARK(BM_OnFilterNoNode);

// Arg: open nodes.
void BM_OnFilterSteady(benchmark::State& state)
{
    StreamFixture stream(state, static_cast<int>(state.range(0)));
    HotPathProbe probe(state);
    for (auto _ : state) {
        stream.frame(1);
        probe.tick();
    }
}
BENCHMARK(BM_OnFilterSteady)->ArgName("nodes")->Arg(1)->Arg(3)->Arg(4);

// One frame lost before every frame: the gap path with its log lines, the drop callback and the
// DFX event. The winning node's bucket is full (ten details), so every further detail is refused.
void BM_OnFilterGap(benchmark::State& state)
{
    StreamFixture stream(state, static_cast<int>(state.range(0)));
    for (size_t i = 0; i < kDetailsPerBucket; ++i) {
        stream.frame(2);  // fills the winning node's bucket: the steady state of a long run of gaps
    }
    HotPathProbe probe(state);
    for (auto _ : state) {
        stream.frame(2);
        probe.tick();
    }
}
BENCHMARK(BM_OnFilterGap)->ArgName("nodes")->Arg(1)->Arg(3);

// A newer preview started and ended while the older one's node stayed open: the node still takes
// the frames, but no node belongs to the latest preview.
void BM_OnFilterStaleNodes(benchmark::State& state)
{
    StreamFixture stream(state, 1);
    stream.startPreview(kPreviewKey + 500000);
    stream.endPreview(kPreviewKey + 500000);
    stream.expectOpenNodes(1);
    HotPathProbe probe(state);
    for (auto _ : state) {
        stream.frame(1);
        probe.tick();
    }
}
BENCHMARK(BM_OnFilterStaleNodes);

}  // namespace
