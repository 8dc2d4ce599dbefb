// The frame-drop monitor's lines: nodes opened and closed, the gaps caught while they were open,
// the report line of a closed node, and how it was counted.
#include <cstdio>
#include <limits>

#include "SessionRebuild.h"
#include "TextScan.h"

#include "records/RecordBuckets.h"

namespace ostrec::logcat {

using nlohmann::json;
using Match = SessionRebuild::Match;

namespace {

// The bucket a gap of `missing` frames is filed in.
std::string dropBucket(unsigned missing)
{
    const char* name = ost::kNoDropBucket;
    for (const ost::DropCountBucket& bucket : ost::kDropCountBuckets) {
        if (missing >= bucket.fromCount) {
            name = bucket.name;
        }
    }
    return name;
}

std::string openerOf(const std::string& caller)
{
    if (caller == "preview") {
        return "previewStart";
    }
    if (caller == "video") {
        return "videoStart";
    }
    if (caller == "zoomChange") {
        return "zoom";
    }
    return caller;
}

// A node's key is the library's stamp of its opening, except a preview's, which the camera
// framework's event gives: a key that is no wall-clock time leaves the line's time.
bool plausibleStamp(uint64_t key) { return key >= 1000000000ULL * 1000000ULL && key < 4000000000ULL * 1000000ULL; }

// "(1189,1,33.3,0,0) (..) ": a bucket's filed drops.
bool parseDetails(TextScan& scan, json& details)
{
    while (scan.character('(')) {
        uint64_t msgId = 0;
        int count = 0;
        double extraF = 0;
        uint64_t extraA = 0;
        uint64_t extraB = 0;
        if (!scan.unsignedNumber(msgId) || !scan.character(',') || !scan.integer(count) || !scan.character(',') ||
            !scan.decimal(extraF) || !scan.character(',') || !scan.unsignedNumber(extraA) || !scan.character(',') ||
            !scan.unsignedNumber(extraB) || !scan.character(')')) {
            return false;
        }
        scan.skipSpaces();
        details.push_back({{"msgId", msgId},
                           {"dropedFrameCnt", count},
                           {"extraF", extraF},
                           {"extraA", extraA},
                           {"extraB", extraB}});
    }
    return true;
}

// "==key:ONE, size:1, contents:(1189,1,33.3,0,0) ====key:TWO, empty==)": the node's buckets.
bool parseBuckets(TextScan& scan, json& buckets)
{
    while (scan.literal("==key:")) {
        std::string_view name;
        json details = json::array();
        if (!scan.until(", ", name)) {
            return false;
        }
        if (scan.literal("empty")) {
            // a bucket without drops
        } else {
            uint64_t size = 0;
            if (!scan.literal("size:") || !scan.unsignedNumber(size) || !scan.literal(", contents:") ||
                !parseDetails(scan, details)) {
                buckets[safeText(name)] = details;
                return false;
            }
        }
        buckets[safeText(name)] = details;
        if (!scan.literal("==")) {
            return false;
        }
    }
    return scan.character(')');
}

}  // namespace

// "Video DropFrameNode created:1773478813000000(1773478811000000), caller:video, valid:(1),
// scenemode(59)".
Match SessionRebuild::onNodeCreated(const Context& c)
{
    if (c.body.find(" DropFrameNode created:") == std::string_view::npos) {
        return Match::NotMine;
    }
    TextScan scan(c.body);
    std::string_view type;
    std::string_view caller;
    Node node;
    int valid = 0;
    int scene = 0;
    if (!scan.until(" DropFrameNode created:", type) || !scan.unsignedNumber(node.key) || !scan.character('(') ||
        !scan.unsignedNumber(node.parent) || !scan.literal("), caller:") || !scan.until(", valid:(", caller) ||
        !scan.integer(valid) || !scan.literal("), scenemode(") || !scan.integer(scene)) {
        return Match::Malformed;
    }
    node.type = safeText(type);
    node.caller = safeText(caller);
    node.scene = static_cast<unsigned>(scene);
    node.openedBy = openerOf(node.caller);
    if (node.caller != "preview") {
        seeStamp(static_cast<int64_t>(node.key));
    }
    node.opened = plausibleStamp(node.key) ? When{static_cast<int64_t>(node.key), 0, false} : c.when;
    mNodeByKey[node.key] = mNodes.size();
    mNodes.push_back(std::move(node));
    return Match::Used;
}

Match SessionRebuild::onJpegBound(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("bind ok :")) {
        return Match::NotMine;
    }
    uint64_t timeMs = 0;
    uint64_t key = 0;
    std::string_view jpeg;
    if (!scan.unsignedNumber(timeMs) || !scan.literal(", ") || !scan.unsignedNumber(key) || !scan.character('(') ||
        !scan.untilLast(")", jpeg)) {
        return Match::Malformed;
    }
    if (Node* node = nodeOf(key)) {
        node->jpegName = safeText(jpeg);
    }
    return Match::Used;
}

// The lines that come before a node is erased, naming why it closes.
Match SessionRebuild::onNodeCloser(const Context& c)
{
    TextScan scan(c.body);
    if (scan.literal("Rec PREVIEW_END_IND (")) {
        mCloser[c.tid] = "previewEnd";
    } else if (scan.literal("video filter begin to stop filter (")) {
        mCloser[c.tid] = "videoStop";
    } else if (c.body == "mZoomStatus stable. deactive zoom detector") {
        mCloser[c.tid] = "zoom";
    } else if (c.body.find(" callback working begin(") != std::string_view::npos) {
        mCloser[c.tid] = "timeout";
    } else {
        return Match::NotMine;
    }
    return Match::Used;
}

// "erase Detector begin :1773478813000000, Video, ": the node closes.
Match SessionRebuild::onNodeErased(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("erase Detector begin :")) {
        return Match::NotMine;
    }
    uint64_t key = 0;
    std::string_view type;
    if (!scan.unsignedNumber(key) || !scan.literal(", ") || !scan.until(", ", type)) {
        return Match::Malformed;
    }
    Node* node = nodeOf(key);
    if (node == nullptr) {
        // Opened before the log began.
        Node opened;
        opened.key = key;
        opened.parent = key;
        opened.type = safeText(type);
        opened.opened = plausibleStamp(key) ? When{static_cast<int64_t>(key), 0, false} : c.when;
        opened.openedBy = "";
        mNodeByKey[key] = mNodes.size();
        mNodes.push_back(std::move(opened));
        node = &mNodes.back();
    }
    const std::string_view jpeg = scan.takeRest();
    if (!jpeg.empty()) {
        node->jpegName = safeText(jpeg);
    }
    node->closed = c.when;
    const auto closer = mCloser.find(c.tid);
    if (closer != mCloser.end()) {
        node->closedBy = closer->second;
    } else {
        node->closedBy = node->type == "Snapshot" ? "jpegDone" : "";
    }
    return Match::Used;
}

// "(1773478813000000)(0)(video)(2) catch badItem:(1079)(2)": a gap of 2 frames after frame 1079.
Match SessionRebuild::onGap(const Context& c)
{
    if (c.body.find(" catch badItem:(") == std::string_view::npos) {
        return Match::NotMine;
    }
    TextScan scan(c.body);
    uint64_t key = 0;
    uint64_t stream = 0;
    std::string_view caller;
    std::string_view candidates;
    Drop drop;
    uint64_t missing = 0;
    if (!scan.character('(') || !scan.unsignedNumber(key) || !scan.literal(")(") || !scan.unsignedNumber(stream) ||
        !scan.literal(")(") || !scan.until(")(", caller) || !scan.until(") catch badItem:(", candidates) ||
        !scan.unsignedNumber(drop.frame) || !scan.literal(")(") || !scan.unsignedNumber(missing) || !scan.character(')') ||
        missing > std::numeric_limits<int>::max()) {
        return Match::Malformed;
    }
    Node* node = nodeOf(key);
    if (node == nullptr) {
        return Match::Used;
    }
    drop.at = c.when;
    drop.missing = static_cast<int>(missing);
    drop.bucket = dropBucket(static_cast<unsigned>(missing));
    node->drops.push_back(drop);
    return Match::Used;
}

// "max num reached,skip:1079" and "bad dropedFrameCnt on droppped msg id:1079, return": the gap
// just caught was not filed.
Match SessionRebuild::onGapNotFiled(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("max num reached,skip:") && !scan.literal("bad dropedFrameCnt on droppped msg id:")) {
        return Match::NotMine;
    }
    uint64_t frame = 0;
    if (!scan.unsignedNumber(frame)) {
        return Match::Malformed;
    }
    for (auto node = mNodes.rbegin(); node != mNodes.rend(); ++node) {
        if (!node->closed && !node->drops.empty() && node->drops.back().frame == frame) {
            node->drops.pop_back();
            break;
        }
    }
    return Match::Used;
}

// "this node(TimeStamp:1773478813000000,JpegName:,caller:video,FirstFrame:1060,LastFrame:1209)
// collect (type:Video,mDroppedFrameCon:==key:ONE, size:1, contents:(1189,1,33.3,0,0) ==)".
Match SessionRebuild::onNodeCollected(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("this node(TimeStamp:")) {
        return Match::NotMine;
    }
    uint64_t key = 0;
    uint64_t first = 0;
    uint64_t last = 0;
    std::string_view jpeg;
    std::string_view caller;
    std::string_view type;
    if (!scan.unsignedNumber(key) || !scan.literal(",JpegName:") || !scan.until(",caller:", jpeg) ||
        !scan.until(",FirstFrame:", caller) || !scan.unsignedNumber(first) || !scan.literal(",LastFrame:") ||
        !scan.unsignedNumber(last) || !scan.literal(") collect (type:") || !scan.until(",mDroppedFrameCon:", type)) {
        return Match::Malformed;
    }
    Node* node = nodeOf(key);
    if (node == nullptr) {
        return Match::Used;
    }
    node->collected = true;
    node->jpegName = safeText(jpeg);
    node->caller = node->caller.empty() ? safeText(caller) : node->caller;
    node->firstFrame = first == std::numeric_limits<uint64_t>::max() ? std::nullopt : std::optional<uint64_t>(first);
    node->lastFrame = last;
    json buckets = json::object();
    const bool complete = parseBuckets(scan, buckets);
    node->buckets = std::move(buckets);
    return complete ? Match::Used : Match::Malformed;
}

Match SessionRebuild::onNodeWithoutDrops(const Context& c)
{
    if (!endsWith(c.body, " everything ok, just return")) {
        return Match::NotMine;
    }
    TextScan scan(c.body);
    uint64_t key = 0;
    if (!scan.unsignedNumber(key)) {
        return Match::Malformed;
    }
    if (Node* node = nodeOf(key)) {
        node->withoutDrops = true;
    }
    return Match::Used;
}

// "video, MOVIE, TEN_OR_MORE, ok, 1": a closed node counted in the record.
Match SessionRebuild::onNodeCounted(const Context& c)
{
    if (c.function != "updateDropRecord") {
        return Match::NotMine;
    }
    TextScan scan(c.body);
    std::string_view caller;
    std::string_view record;
    std::string_view bucket;
    std::string_view written;
    int count = 0;
    if (!scan.until(", ", caller) || !scan.until(", ", record) || !scan.until(", ", bucket) ||
        !scan.until(", ", written) || !scan.integer(count)) {
        return Match::NotMine;
    }
    const std::string recordName = safeText(record);
    const std::string bucketName = safeText(bucket);
    this->count(groupOfRecord(recordName, Unit::FrameDrop), recordName, bucketName, count);
    const std::string callerName = safeText(caller);
    for (auto node = mNodes.rbegin(); node != mNodes.rend(); ++node) {
        if (node->closed && node->caller == callerName && node->statistics.is_null() && node->notCounted.empty()) {
            node->statistics = {{"counted", true}, {"record", recordName}, {"bucket", bucketName}, {"written", true}};
            break;
        }
    }
    return Match::Used;
}

// "zoomChange return as out of scope" and "update framedrop app:video, MOVIE, TWO, ... failed".
Match SessionRebuild::onNodeNotCounted(const Context& c)
{
    TextScan scan(c.body);
    std::string_view caller;
    std::string reason;
    if (scan.literal("update framedrop app:")) {
        std::string_view record;
        if (!scan.until(", ", caller) || !scan.until(", ", record)) {
            return Match::Malformed;
        }
        reason = "the record file holds no " + safeText(record) + " record";
    } else if (c.function == "updateDropRecord" && endsWith(c.body, " return as out of scope")) {
        caller = c.body.substr(0, c.body.size() - std::string_view(" return as out of scope").size());
        reason = "out of scope";
    } else if (scan.literal("updateUser app:")) {
        if (!scan.until(", failed(", caller)) {
            return Match::Malformed;
        }
        reason = "the record file could not be written";
    } else {
        return Match::NotMine;
    }
    const std::string callerName = safeText(caller);
    for (auto node = mNodes.rbegin(); node != mNodes.rend(); ++node) {
        if (node->closed && node->caller == callerName && node->statistics.is_null() && node->notCounted.empty()) {
            node->notCounted = reason;
            break;
        }
    }
    return Match::Used;
}

// "push new telvoMsg 59, thermelLevel:1, time:1773478813000000, sysDetail:1F:1060,LF:1209,
// FM:1210MB,AM:3350MB,TM:8GB": a closed node's report item joins the pending ones.
Match SessionRebuild::onFrameItemQueued(const Context& c)
{
    TextScan scan(c.body);
    if (!scan.literal("push new telvoMsg ")) {
        return Match::NotMine;
    }
    uint64_t scene = 0;
    uint64_t thermal = 0;
    uint64_t key = 0;
    if (!scan.unsignedNumber(scene) || !scan.literal(", thermelLevel:") || !scan.unsignedNumber(thermal) ||
        !scan.literal(", time:") || !scan.unsignedNumber(key) || !scan.literal(", sysDetail:")) {
        return Match::Malformed;
    }
    const std::string system = safeText(scan.takeRest());
    int available = 0;
    const std::size_t at = system.find("AM:");
    if (at != std::string::npos) {
        TextScan memory(std::string_view(system).substr(at + 3));
        memory.integer(available);
    }
    json lines = json::array();
    if (const Node* node = nodeOf(key)) {
        for (const auto& bucket : node->buckets.items()) {
            std::string dropPairs;
            std::string extraPairs;
            std::string extraValues;
            for (const json& detail : bucket.value()) {
                dropPairs += "(" + std::to_string(detail["msgId"].get<uint64_t>()) + "," +
                             std::to_string(detail["dropedFrameCnt"].get<int>()) + ")";
                extraPairs += "(" + std::to_string(detail["extraA"].get<uint64_t>()) + "," +
                              std::to_string(detail["extraB"].get<uint64_t>()) + ")";
                char value[32];
                std::snprintf(value, sizeof(value), "%g,", detail["extraF"].get<double>());
                extraValues += value;
            }
            int number = 0;
            for (const ost::DropCountBucket& known : ost::kDropCountBuckets) {
                number = bucket.key() == known.name ? static_cast<int>(known.fromCount) : number;
            }
            lines.push_back({{"bucket", number},
                             {"entryCount", bucket.value().size()},
                             {"startSeconds", node->parent / 1000000},
                             {"dropPairs", dropPairs},
                             {"extraPairs", extraPairs},
                             {"extraValues", extraValues}});
        }
    }
    lines.push_back({{"bucket", 11},
                     {"entryCount", 0},
                     {"startSeconds", 0},
                     {"dropPairs", ""},
                     {"extraPairs", system},
                     {"extraValues", ""}});
    mPendingFrameItems.push_back({{"general",
                                   {{"sceneMode", scene},
                                    {"thermalLevel", thermal},
                                    {"availMemMB", available},
                                    {"timeSeconds", key / 1000000}}},
                                  {"lines", lines}});
    return Match::Used;
}

}  // namespace ostrec::logcat
