// Generic accessor for opaque values addressed by a numeric id: typed setters and getters
// turn strings, byte vectors and fixed-size values into stored bytes and back through two
// primitive operations that the implementing container provides. Used by whoever owns the
// container; no shared state.
#pragma once

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common/CAppLog.h"
#include "common/StatusCodes.h"

class COpaqueDataAccessorBase
{
public:
    virtual ~COpaqueDataAccessorBase() = default;

    virtual long setDataHelper(unsigned int id, const unsigned char* data,
                               unsigned long length) = 0;
    // A null buffer asks for the length. Too small a buffer: the needed length and
    // GLOBAL_ERROR_INSUFFICIENT_BUFFER.
    virtual long getDataHelper(unsigned int id, unsigned char* buffer, unsigned long& length,
                               unsigned int occurrence, unsigned int reserved) const = 0;

    // Variable data: a string's characters (no NUL) or a vector's bytes.
    long SetData(unsigned int id, const std::string& value)
    {
        return setLogged(id, reinterpret_cast<const unsigned char*>(value.data()), value.size());
    }
    long SetData(unsigned int id, const std::vector<unsigned char>& value)
    {
        return setLogged(id, value.empty() ? nullptr : value.data(), value.size());
    }
    // Fixed-size data: the value's own bytes in host order.
    template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
    long SetData(unsigned int id, const T& value)
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        return setLogged(id, bytes, sizeof(T));
    }

    long getVariableData(unsigned int id, std::vector<unsigned char>& value,
                         unsigned int occurrence = 0, unsigned int reserved = 0) const
    {
        value.clear();
        unsigned long length = 0;
        long rc = getDataHelper(id, nullptr, length, occurrence, reserved);
        if (rc != 0 && rc != GLOBAL_ERROR_INSUFFICIENT_BUFFER) {
            CAPPLOG_RETURN_CODE('E', "COpaqueDataAccessorBase::getDataHelper", rc);
            return rc;
        }
        if (length == 0) return 0;
        try {
            value.resize(length);
        } catch (const std::exception&) {
            return GLOBAL_ERROR_MEMALLOC_FAILED;
        }
        rc = getDataHelper(id, value.data(), length, occurrence, reserved);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "COpaqueDataAccessorBase::getDataHelper", rc);
            value.clear();
            return rc;
        }
        value.resize(length);
        return 0;
    }
    long getVariableData(unsigned int id, std::string& value, unsigned int occurrence = 0,
                         unsigned int reserved = 0) const
    {
        value.clear();
        std::vector<unsigned char> bytes;
        long rc = getVariableData(id, bytes, occurrence, reserved);
        if (rc == 0) {
            try {
                value.assign(bytes.begin(), bytes.end());
            } catch (const std::exception&) {
                rc = GLOBAL_ERROR_MEMALLOC_FAILED;
            }
        }
        return rc;
    }

    // Reads a fixed-size value; the stored length must equal its size (bool: any length up
    // to 1, true for a nonzero byte).
    template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
    long getFixedData(unsigned int id, T& value, unsigned int occurrence = 0) const
    {
        unsigned char bytes[sizeof(T)] = {};
        unsigned long length = sizeof(T);
        long rc = getDataHelper(id, bytes, length, occurrence, 0);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE('E', "COpaqueDataAccessorBase::getDataHelper", rc);
            return rc;
        }
        if constexpr (std::is_same_v<T, bool>) {
            value = length > 0 && bytes[0] != 0;
        } else {
            if (length != sizeof(T)) {
                CAPPLOG_DEBUG('E', "Invalid size");
                return GLOBAL_ERROR_UNEXPECTED;
            }
            std::memcpy(&value, bytes, sizeof(T));
        }
        return 0;
    }

private:
    long setLogged(unsigned int id, const unsigned char* data, unsigned long length)
    {
        long rc = setDataHelper(id, data, length);
        if (rc != 0) CAPPLOG_RETURN_CODE('E', "COpaqueDataAccessorBase::setDataHelper", rc);
        return rc;
    }
};
