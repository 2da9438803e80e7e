// Attribute list exposed through the opaque-data accessor: values addressed by attribute
// type, stored as length-prefixed attributes. Base of records that travel as one opaque
// attribute inside a message. Owned by one thread at a time.
#pragma once

#include "ipc/COpaqueDataAccessorBase.h"
#include "ipc/CTLV.h"

class CSmartTLV : public CTLV, public COpaqueDataAccessorBase
{
public:
    CSmartTLV() = default;
    ~CSmartTLV() override = default;

    long setDataHelper(unsigned int id, const unsigned char* data, unsigned long length) override;
    long getDataHelper(unsigned int id, unsigned char* buffer, unsigned long& length,
                       unsigned int occurrence, unsigned int reserved) const override;
};
