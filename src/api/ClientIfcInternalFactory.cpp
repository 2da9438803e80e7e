// Creation of the API core; see ClientIfcInternalFactory.h.
#include "api/ClientIfcInternalFactory.h"

#include <atomic>

namespace {
std::atomic<ClientIfcInternalFactory::CreateFunction> s_create{nullptr};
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
