#pragma once
// The checkpoint tree of one camera launch. A leaf is one time stamp ("OPEN0_begin"); a composite
// is a stage owning a begin leaf (`left`) and an end leaf (`right`) and possibly further children.
// Nodes are always held by std::shared_ptr; a file-cache node keeps a weak link to its parent.
//
// The classes take no locks: the launch monitor changes and reads a tree only with its mutex held,
// and the report job works on a tree it has taken over.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ost {

// The kind of a checkpoint; also what a caller passes to BootPerfMonitor::setBootMonitorPoint.
enum ICheckPointType : int {
    LEAF = 0,
    COMPOSIT = 1,
    FILECACHE_COMPOSIT = 2,
    FILECACHE_LEAF = 3,  // reported by FileCacheLeafPoint; not accepted as an argument
};

// Where CompositCheckPoint::add puts a child.
enum ICheckPointDirec : int {
    LEFT = 0,    // the child becomes the begin leaf
    MIDDLE = 1,  // the child is only appended to the children
    RIGHT = 2,   // the child becomes the end leaf
};

// Result of ICheckPoint::getTimeCost.
struct TimeCost {
    float cost = 0.0f;   // milliseconds
    int64_t begin = 0;   // begin stamp or 0
    int64_t end = 0;     // end stamp or 0
    int status = 0;      // 0 complete, 1 a leaf unstamped, 2 no leaf, 3 only begin, 4 only end
};

// Milliseconds between two microsecond stamps: the unsigned 64-bit difference as float / 1000.
inline float stampCostMs(int64_t begin, int64_t end)
{
    const uint64_t diff = static_cast<uint64_t>(end) - static_cast<uint64_t>(begin);
    return static_cast<float>(static_cast<double>(static_cast<float>(diff)) / 1000.0);
}

class ICheckPoint;
using CheckPointPtr = std::shared_ptr<ICheckPoint>;
using CheckPointList = std::vector<CheckPointPtr>;

class ICheckPoint {
public:
    explicit ICheckPoint(std::string nodeName);
    virtual ~ICheckPoint();

    virtual TimeCost getTimeCost();
    virtual bool isLeaf();
    virtual void add(std::shared_ptr<ICheckPoint>& child, ICheckPointDirec direc);
    // The stamped points of a stage in time order.
    virtual CheckPointList show();
    virtual CheckPointList getAllCompositCheckPoint();
    virtual CheckPointList getFirstLevelCheckPoint();
    virtual CheckPointList getAllLeafCheckPoint();
    virtual ICheckPointType GetCheckPointType();

    std::weak_ptr<ICheckPoint> getUpperParent() const { return upperParent; }
    void setUpperParent(std::weak_ptr<ICheckPoint> parent) { upperParent = std::move(parent); }

    std::optional<int64_t> value;      // time stamp in microseconds; empty until reached
    std::string name;                  // wrapper name; the analysis may overwrite it with a display name
    std::optional<float> cost;         // milliseconds, filled by the analysis for file-cache stages
    std::shared_ptr<ICheckPoint> left;   // begin leaf (composites only)
    std::shared_ptr<ICheckPoint> right;  // end leaf (composites only)
    std::weak_ptr<ICheckPoint> upperParent;  // parent, set only for file-cache nodes
};

class CompositCheckPoint : public ICheckPoint {
public:
    using ICheckPoint::ICheckPoint;
    ~CompositCheckPoint() override;

    TimeCost getTimeCost() override;
    bool isLeaf() override;
    // Refuses (logged) a child that is this node or one of its ancestors: the tree stays a tree.
    void add(std::shared_ptr<ICheckPoint>& child, ICheckPointDirec direc) override;
    CheckPointList show() override;
    CheckPointList getAllCompositCheckPoint() override;
    CheckPointList getFirstLevelCheckPoint() override;
    CheckPointList getAllLeafCheckPoint() override;
    ICheckPointType GetCheckPointType() override;

    CheckPointList children;  // in insertion order
};

// Must always be created in shared ownership: it hands out shared pointers to itself.
class LeafCheckPoint : public ICheckPoint, public std::enable_shared_from_this<LeafCheckPoint> {
public:
    using ICheckPoint::ICheckPoint;
    ~LeafCheckPoint() override;

    CheckPointList getFirstLevelCheckPoint() override;
    CheckPointList getAllLeafCheckPoint() override;
};

class FileCacheCompositPoint : public CompositCheckPoint {
public:
    using CompositCheckPoint::CompositCheckPoint;
    ~FileCacheCompositPoint() override;

    ICheckPointType GetCheckPointType() override;
};

class FileCacheLeafPoint : public LeafCheckPoint {
public:
    using LeafCheckPoint::LeafCheckPoint;
    ~FileCacheLeafPoint() override;

    ICheckPointType GetCheckPointType() override;
};

// The stamp of a node, a missing stamp counting as 0.
inline int64_t stampOrZero(const CheckPointPtr& point)
{
    return (point && point->value) ? *point->value : 0;
}

// True when `node` is `from` itself or lies below it (through its children and its begin and end
// leaves). A link of `from` under `node` would make a cycle.
bool subtreeContains(const CheckPointPtr& from, const ICheckPoint* node);

// Sorts points ascending by stamp (missing = 0), keeping the order of equal stamps, and removes
// adjacent repeats of the same node.
void sortByStampUnique(CheckPointList& points);

}  // namespace ost
