#define OST_LOG_TAG "BootPerfMonitor"
#include "ostrec/CheckPoint.h"

#include <algorithm>

#include "ostrec/RecorderLog.h"

// The checkpoint classes' error lines go to the Android log only, untagged, with the short prefix
// "function<line>: " (no file name).
#define CHECKPOINT_LOGE(fmt, ...) \
    ::ost::log::writeAndroid(ANDROID_LOG_ERROR, nullptr, "%s<%d>: " fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)

namespace ost {

namespace {

bool isStamped(const CheckPointPtr& point)
{
    return point && point->value.has_value();
}

}  // namespace

bool subtreeContains(const CheckPointPtr& from, const ICheckPoint* node)
{
    if (!from) {
        return false;
    }
    if (from.get() == node) {
        return true;
    }
    if (subtreeContains(from->left, node) || subtreeContains(from->right, node)) {
        return true;
    }
    if (from->isLeaf()) {
        return false;
    }
    const auto* composite = static_cast<const CompositCheckPoint*>(from.get());  // every non-leaf is one
    return std::any_of(composite->children.begin(), composite->children.end(),
                       [node](const CheckPointPtr& child) { return subtreeContains(child, node); });
}

void sortByStampUnique(CheckPointList& points)
{
    std::stable_sort(points.begin(), points.end(),
                     [](const CheckPointPtr& a, const CheckPointPtr& b) { return stampOrZero(a) < stampOrZero(b); });
    points.erase(std::unique(points.begin(), points.end()), points.end());
}

// ---- ICheckPoint ----

ICheckPoint::ICheckPoint(std::string nodeName) : name(std::move(nodeName)) {}
ICheckPoint::~ICheckPoint() = default;

TimeCost ICheckPoint::getTimeCost()
{
    return TimeCost{};
}

bool ICheckPoint::isLeaf()
{
    return true;
}

void ICheckPoint::add(std::shared_ptr<ICheckPoint>& /*child*/, ICheckPointDirec /*direc*/) {}

CheckPointList ICheckPoint::show()
{
    return {};
}

CheckPointList ICheckPoint::getAllCompositCheckPoint()
{
    return {};
}

CheckPointList ICheckPoint::getFirstLevelCheckPoint()
{
    return {};
}

CheckPointList ICheckPoint::getAllLeafCheckPoint()
{
    return {};
}

ICheckPointType ICheckPoint::GetCheckPointType()
{
    return LEAF;
}

// ---- CompositCheckPoint ----

CompositCheckPoint::~CompositCheckPoint() = default;

TimeCost CompositCheckPoint::getTimeCost()
{
    TimeCost result;
    result.begin = stampOrZero(left);
    result.end = stampOrZero(right);
    if (left && right) {
        if (isStamped(left) && isStamped(right)) {
            result.cost = stampCostMs(*left->value, *right->value);
            result.status = 0;
        } else {
            result.status = 1;
        }
    } else if (!left && !right) {
        result.status = 2;
    } else if (left) {
        result.end = 0;
        result.status = 3;
    } else {
        result.begin = 0;
        result.status = 4;
    }
    return result;
}

bool CompositCheckPoint::isLeaf()
{
    return false;
}

void CompositCheckPoint::add(std::shared_ptr<ICheckPoint>& child, ICheckPointDirec direc)
{
    if (std::find(children.begin(), children.end(), child) != children.end()) {
        return;
    }
    if (subtreeContains(child, this)) {
        CHECKPOINT_LOGE("CompositCheckPoint %s refuses child %s: it is this stage or one of its ancestors", name.c_str(),
                        child ? child->name.c_str() : "null");
        return;
    }
    children.push_back(child);
    if (direc == RIGHT) {
        right = child;
    } else if (direc == LEFT) {
        left = child;
    }
}

CheckPointList CompositCheckPoint::getFirstLevelCheckPoint()
{
    if (!isStamped(left)) {
        CHECKPOINT_LOGE("CompositCheckPoint left bad one:%s", name.c_str());
        return {};
    }
    if (!isStamped(right)) {
        CHECKPOINT_LOGE("CompositCheckPoint right bad one:%s", name.c_str());
        return {};
    }
    return {left, right};
}

CheckPointList CompositCheckPoint::show()
{
    if (children.empty()) {
        return {};
    }
    if (!right) {
        CHECKPOINT_LOGE("CompositCheckPoint %s(),size:%d, rightfirst nullptr", "show", static_cast<int>(children.size()));
        return {};
    }
    const int64_t limit = stampOrZero(right);
    CheckPointList result;
    for (const CheckPointPtr& child : children) {
        CheckPointList first = child->getFirstLevelCheckPoint();
        if (first.empty()) {
            continue;
        }
        const CheckPointPtr& last = first.back();
        if (!last->value || limit >= *last->value) {
            result.insert(result.end(), first.begin(), first.end());
        }
    }
    sortByStampUnique(result);
    return result;
}

CheckPointList CompositCheckPoint::getAllCompositCheckPoint()
{
    CheckPointList result;
    for (const CheckPointPtr& child : children) {
        if (!child->isLeaf() && !child->getFirstLevelCheckPoint().empty()) {
            result.push_back(child);
        }
    }
    std::stable_sort(result.begin(), result.end(), [](const CheckPointPtr& a, const CheckPointPtr& b) {
        return stampOrZero(a->left) < stampOrZero(b->left);
    });
    return result;
}

CheckPointList CompositCheckPoint::getAllLeafCheckPoint()
{
    CheckPointList result;
    for (const CheckPointPtr& child : children) {
        if (child->isLeaf()) {
            result.push_back(child);
        }
    }
    return result;
}

ICheckPointType CompositCheckPoint::GetCheckPointType()
{
    return COMPOSIT;
}

// ---- LeafCheckPoint ----

LeafCheckPoint::~LeafCheckPoint() = default;

CheckPointList LeafCheckPoint::getFirstLevelCheckPoint()
{
    return {std::static_pointer_cast<ICheckPoint>(shared_from_this())};
}

CheckPointList LeafCheckPoint::getAllLeafCheckPoint()
{
    return {std::static_pointer_cast<ICheckPoint>(shared_from_this())};
}

// ---- file-cache nodes ----

FileCacheCompositPoint::~FileCacheCompositPoint() = default;

ICheckPointType FileCacheCompositPoint::GetCheckPointType()
{
    return FILECACHE_COMPOSIT;
}

FileCacheLeafPoint::~FileCacheLeafPoint() = default;

ICheckPointType FileCacheLeafPoint::GetCheckPointType()
{
    return FILECACHE_LEAF;
}

}  // namespace ost
