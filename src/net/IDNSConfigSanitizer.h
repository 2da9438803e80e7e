// A hook through which an owner could adjust the DNS configuration the interface
// enumerator reads. The enumerator keeps the pointer it is given and calls nothing on it;
// every caller passes none.
#pragma once

class IDNSConfigSanitizer
{
public:
    virtual ~IDNSConfigSanitizer() = default;
};
