// Subject alternative names of a certificate; see CSubjectAltName.h.
#include "certs/CSubjectAltName.h"

void CSubjectAltName::Clear()
{
    m_emailAddresses.clear();
    m_dnsNames.clear();
    m_ipAddresses.clear();
}
