// Interface to SafeWord SofToken software tokens. No such software exists on this
// platform: the interface reports it unavailable and generates nothing.
#pragma once

#include "common/StatusCodes.h"

#include <string>

// Defines the status codes of module 0x79 and a class whose constructor reports success even
// though there is no token software, so callers learn of that from IsTokenSoftwareAvailable or
// from the status of GeneratePasscode.
VPN_GENERIC_STATUS_CODES(SWSOFTOKENIFC, 0x79);
constexpr long SWSOFTOKENIFC_ERROR_DLL_UNAVAILABLE = VPN_STATUS(0x79, 10);
constexpr long SWSOFTOKENIFC_ERROR_INITIALIZE = VPN_STATUS(0x79, 11);
constexpr long SWSOFTOKENIFC_ERROR_READ_TOKEN_DATA = VPN_STATUS(0x79, 12);
constexpr long SWSOFTOKENIFC_ERROR_UNSUPPORTED_TOKEN_TYPE = VPN_STATUS(0x79, 13);
constexpr long SWSOFTOKENIFC_ERROR_EXPIRED_PIN = VPN_STATUS(0x79, 14);
constexpr long SWSOFTOKENIFC_ERROR_WRONG_PIN = VPN_STATUS(0x79, 15);
constexpr long SWSOFTOKENIFC_ERROR_GET_DES_SILVER_PASSWORD = VPN_STATUS(0x79, 16);
constexpr long SWSOFTOKENIFC_ERROR_WRITE_TOKEN_DATA = VPN_STATUS(0x79, 17);
constexpr long SWSOFTOKENIFC_ERROR_UNKNOWN = VPN_STATUS(0x79, 18);

class CSWSofTokenIfc
{
public:
    explicit CSWSofTokenIfc(long& status);

    bool IsTokenSoftwareAvailable() const { return m_softwareAvailable; }
    // Ends with SWSOFTOKENIFC_ERROR_NOT_IMPLEMENTED, not with the DLL_UNAVAILABLE code above.
    long GeneratePasscode(const std::string& pin, const std::string& challenge, std::string& passcode);

private:
    // Nothing in the class sets this, so it stays false.
    bool m_softwareAvailable = false;
};
