// The machine identifier the library reports for this computer. On Linux it is an
// application-specific digest of the machine id (platform/CMachineIdReader), never the
// raw id. Stateless; any thread may call.
#pragma once

#include <string>

class CMachineIdReader;

class MachineIDInfo
{
public:
    // True and the identifier; false (and out empty) when the machine has none.
    static bool GetMachineID(std::string& out);
    static bool GetMachineID(std::string& out, const CMachineIdReader& source);
};
