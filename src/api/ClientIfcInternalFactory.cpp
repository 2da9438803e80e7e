// Creation of the API core; see ClientIfcInternalFactory.h.
#include "api/ClientIfcInternalFactory.h"

#include "api/ClientIfcInternal.h"

#include <atomic>

namespace {
// The library's own core unless a test installs another (or none).
std::atomic<ClientIfcInternalFactory::CreateFunction> s_create{&ClientIfcInternal::create};
}

IClientIfcInternal* ClientIfcInternalFactory::create(ClientIfcBase& owner)
{
    CreateFunction create = s_create.load();
    return create != nullptr ? create(owner) : nullptr;
}

ClientIfcInternalFactory::CreateFunction ClientIfcInternalFactory::setCreateFunction(CreateFunction create)
{
    return s_create.exchange(create);
}
