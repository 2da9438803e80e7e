// Creates the API core for each application object: ClientIfcInternal unless another creation
// function is installed (tests install a double, or none). Without one, the facade runs without a core:
// its requests fail and its queries answer empty values. The creation function is set
// before any application object is built; any thread may create.
#pragma once

class ClientIfcBase;
class IClientIfcInternal;

class ClientIfcInternalFactory
{
public:
    using CreateFunction = IClientIfcInternal* (*)(ClientIfcBase& owner);

    // A new core for the owner (the caller owns it), or null when none is installed.
    static IClientIfcInternal* create(ClientIfcBase& owner);
    // Installs a creation function (null uninstalls); answers the previous one.
    static CreateFunction setCreateFunction(CreateFunction create);
};
