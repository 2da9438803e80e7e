// Machine identifier; see MachineIDInfo.h.
#include "common/MachineIDInfo.h"

#include "platform/CMachineIdReader.h"

bool MachineIDInfo::GetMachineID(std::string& out, const CMachineIdReader& source)
{
    // Cleared before the read, so a failed read does not leave the caller's earlier text in out.
    out.clear();
    return source.Read(out);
}

bool MachineIDInfo::GetMachineID(std::string& out)
{
    return GetMachineID(out, CMachineIdReader());
}
