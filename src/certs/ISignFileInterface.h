// A signed file as the file-signature verifier sees it: its signed part, the code-sign
// block behind it, and the timestamp and object-name fields inside the signed part.
// CSignFile is the implementation. An object is used by one thread.
#pragma once

#include <string>

class CCodeSignTlv;

class ISignFileInterface
{
public:
    virtual ~ISignFileInterface() = default;

    // Reads and splits a file; must come first.
    virtual long Open(const char* path) = 0;
    // The signed part, pointing into the object; valid until the next Open or the end of
    // the object.
    virtual long GetBinary(const unsigned char*& data, unsigned int& length) const = 0;
    virtual long GetTlv(CCodeSignTlv& block) const = 0;
    virtual long SetTlv(const CCodeSignTlv& block) = 0;
    // Writes the signed part followed by the held code-sign block.
    virtual long Write(const char* path) = 0;
    virtual long SetTimestamp(unsigned long long timestamp) = 0;
    virtual long GetTimestamp(unsigned long long& timestamp) const = 0;
    virtual long SetObjname(const std::string& name) = 0;
    virtual long GetObjname(std::string& name) const = 0;
};
