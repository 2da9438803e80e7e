// SafeWord SofToken interface (see CSWSofTokenIfc.h).
#include "gateway/CSWSofTokenIfc.h"

#include "common/ErrorTables.h"

namespace {

// Registers the names of the status codes, whose own rows follow the header's order from 10 to 18,
// and implements a class that can be constructed but makes no passcode.
const char* errorTableSWSofTokenIfc[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(SWSOFTOKENIFC)
    "SWSOFTOKENIFC_ERROR_DLL_UNAVAILABLE",
    "SWSOFTOKENIFC_ERROR_INITIALIZE",
    "SWSOFTOKENIFC_ERROR_READ_TOKEN_DATA",
    "SWSOFTOKENIFC_ERROR_UNSUPPORTED_TOKEN_TYPE",
    "SWSOFTOKENIFC_ERROR_EXPIRED_PIN",
    "SWSOFTOKENIFC_ERROR_WRONG_PIN",
    "SWSOFTOKENIFC_ERROR_GET_DES_SILVER_PASSWORD",
    "SWSOFTOKENIFC_ERROR_WRITE_TOKEN_DATA",
    "SWSOFTOKENIFC_ERROR_UNKNOWN",
};
const KVNAGENT::ErrorTableRegistration registerErrorTableSWSofTokenIfc(0x79, errorTableSWSofTokenIfc);

}  // namespace

CSWSofTokenIfc::CSWSofTokenIfc(long& status)
{
    status = 0;
}

// The parameters are unnamed because none is used; the caller's passcode text stays as it was.
long CSWSofTokenIfc::GeneratePasscode(const std::string&, const std::string&, std::string&)
{
    return SWSOFTOKENIFC_ERROR_NOT_IMPLEMENTED;
}
