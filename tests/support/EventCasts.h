#pragma once
// Typed views of events, told by their ids as the library does: the library is built without RTTI,
// so a dynamic_cast on one of its classes is undefined.
#include <memory>

#include "DfxMonitorAgency.h"
#include "ostrec/WrapperEvent.h"

namespace ost::test {

// The framework event as E when its id is E's, else null.
template <class E>
std::shared_ptr<E> eventAs(const std::shared_ptr<Orm::IEvent>& event)
{
    if (!event || event->GetEventId() != E::EVENT_ID) {
        return nullptr;
    }
    return std::static_pointer_cast<E>(event);
}

// The monitoring-service event as the wrapper W when its id is W's, else null.
template <class W>
std::shared_ptr<W> telvoAs(const std::shared_ptr<TelvoEventBase>& event)
{
    if (!event || event->getInnerID() != W::EVENT_ID) {
        return nullptr;
    }
    return std::static_pointer_cast<W>(event);
}

}  // namespace ost::test
