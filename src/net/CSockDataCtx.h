// One read or write request of a socket transport: the caller's buffer, how much was
// asked for and how much has moved. Owned and used only by the transport's thread.
#pragma once

#include <cstdint>

class CSockDataCtx
{
public:
    CSockDataCtx() = default;
    virtual ~CSockDataCtx() = default;

    CSockDataCtx(const CSockDataCtx&) = delete;
    CSockDataCtx& operator=(const CSockDataCtx&) = delete;

    void Arm(unsigned char* buffer, uint32_t length, void* userContext)
    {
        data = buffer;
        position = buffer;
        context = userContext;
        requested = length;
        done = 0;
        remaining = length;
    }
    // Counts n more bytes as transferred.
    void Advance(uint32_t n)
    {
        done += n;
        position = data + done;
        remaining = requested > done ? static_cast<uint64_t>(requested - done) : 0;
    }
    // What a completion reports about the request.
    struct Result
    {
        unsigned char* data;
        unsigned int done;
        void* context;
    };
    // Clears the request (see Clear) and returns what its completion reports.
    Result Take()
    {
        Result result{data, done, context};
        Clear();
        return result;
    }
    // Completed or abandoned; the partial flag stays.
    void Clear()
    {
        data = nullptr;
        context = nullptr;
        requested = 0;
        done = 0;
        remaining = 0;
        position = nullptr;
    }

    unsigned char* data = nullptr;
    void* context = nullptr;
    uint32_t requested = 0;
    uint32_t done = 0;
    bool partial = false;
    uint64_t remaining = 0;
    unsigned char* position = nullptr;
};
