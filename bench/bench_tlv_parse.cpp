// Cost of reading an agent message: frame the header, parse the body and read every
// attribute, for bodies up to the largest payload a reader accepts (65509 bytes) made of
// (a) one large value, (b) inline 16-bit attributes, (c) short string parts read by
// occurrence. The complexity fit shows whether the cost grows linearly with the body.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "ipc/CIPCTLV.h"
#include "ipc/CIpcMessage.h"

namespace {

enum class Shape { OneValue, Inline, Strings };

std::vector<unsigned char> makeMessage(Shape shape, unsigned int payload)
{
    long rc = 0;
    CIPCTLV m(rc, IPC_MESSAGE_ID_SESSION_INFO, IPC_MESSAGE_TYPE_SESSION_DATA, nullptr);
    switch (shape) {
    case Shape::OneValue: {
        std::vector<unsigned char> value(payload - 4, 0x5A);
        m.AddAttribute(1, static_cast<unsigned short>(value.size()), value.data(), false);
        break;
    }
    case Shape::Inline:
        for (unsigned int i = 0; i < payload / 4; ++i)
            m.AddAttribute(static_cast<unsigned short>(1 + i % 64), static_cast<unsigned short>(i));
        break;
    case Shape::Strings:
        for (unsigned int i = 0; i < payload / 8; ++i) m.addStringValue(2, std::string("abc"));
        break;
    }
    CIpcMessage* msg = nullptr;
    m.getIpcMessage(msg);
    std::vector<unsigned char> bytes(msg->getBytes(), msg->getBytes() + msg->getTotalLength());
    msg->destroyIpcMessage();
    return bytes;
}

void readAll(benchmark::State& state, Shape shape)
{
    const unsigned int payload = static_cast<unsigned int>(state.range(0));
    const std::vector<unsigned char> bytes = makeMessage(shape, payload);
    std::vector<unsigned char> buffer(65535);
    size_t attributes = 0;
    for (auto _ : state) {
        CIpcMessage* raw = nullptr;
        unsigned int consumed = 0;
        if (CIpcMessage::parseIpcMessage(raw, bytes.data(), static_cast<unsigned int>(bytes.size()),
                                         consumed) != 0) {
            state.SkipWithError("framing failed");
            break;
        }
        CIpcMessagePtr msg(raw);
        long rc = 0;
        CIPCTLV m(rc, *msg, nullptr);
        if (rc != 0) {
            state.SkipWithError("parse failed");
            break;
        }
        attributes = m.GetAttributeCount();
        if (shape == Shape::Strings) {
            const unsigned int n = m.GetTypeCount(2);
            std::string s;
            for (unsigned int i = 0; i < n; ++i) {
                m.getStringValue(2, s, i);
                benchmark::DoNotOptimize(s.data());
            }
        } else {
            unsigned int index = 0;
            while (index < attributes) {
                unsigned short type = 0, value = 0, length = 65535;
                bool isInline = false;
                if (m.GetNextAttribute(index, type, isInline, value, length, buffer.data()) != 0) break;
                benchmark::DoNotOptimize(value);
            }
        }
    }
    state.counters["attributes"] = static_cast<double>(attributes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
    state.SetComplexityN(state.range(0));
}

void BM_OneValue(benchmark::State& s) { readAll(s, Shape::OneValue); }
void BM_InlineAttributes(benchmark::State& s) { readAll(s, Shape::Inline); }
void BM_StringPartsByOccurrence(benchmark::State& s) { readAll(s, Shape::Strings); }

}  // namespace

#define SIZES ->Arg(8192)->Arg(16384)->Arg(32768)->Arg(65509)->Complexity(benchmark::oN)
BENCHMARK(BM_OneValue) SIZES;
BENCHMARK(BM_InlineAttributes) SIZES;
BENCHMARK(BM_StringPartsByOccurrence) SIZES;
