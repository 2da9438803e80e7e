// Element names of a trusted HTTPS server entry; see TrustedHttpsHost.h.
#include "prefs/TrustedHttpsHost.h"

const std::string TrustedHttpsHost::Address = "Address";
const std::string TrustedHttpsHost::Port = "Port";
const std::string TrustedHttpsHost::CertificateHash = "CertificateHash";
const std::string TrustedHttpsHost::TrustedHttpsServer = "TrustedHttpsServer";
