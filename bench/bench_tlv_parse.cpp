// Cost of reading an agent message: frame the header, parse the body and read every
// attribute, for bodies up to the largest payload a reader accepts (65509 bytes) made of
// (a) one large value, (b) inline 16-bit attributes, (c) short string parts read by
// occurrence. The complexity fit shows whether the cost grows linearly with the body.
//
// Beside each, BM_HandLoop* reads the same message bytes with a hand-written loop (check the
// header, walk the attributes, copy each value out, strings into a std::string): the floor
// of the work. The *ByCount families run messages of 1000 to 16000 inline attributes (the
// most a body holds is 16377). The program ends with the ratio library / hand loop per
// size and the scaling rows (growth per 10x of attributes; 10 is linear).
#include <benchmark/benchmark.h>

#include "BenchSummary.h"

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

// The same message read by hand: header fields checked, then every attribute walked and its
// value copied out as the library's readers do.
void handLoop(benchmark::State& state, Shape shape)
{
    const unsigned int payload = static_cast<unsigned int>(state.range(0));
    const std::vector<unsigned char> bytes = makeMessage(shape, payload);
    std::vector<unsigned char> buffer(65535);
    size_t attributes = 0;
    for (auto _ : state) {
        const unsigned char* p = bytes.data();
        uint16_t headerLength = 0, bodyLength = 0;
        std::memcpy(&headerLength, p + 4, 2);
        std::memcpy(&bodyLength, p + 6, 2);
        if (std::memcmp(p, "ONRZ", 4) != 0 || headerLength + bodyLength != bytes.size()) {
            state.SkipWithError("framing failed");
            break;
        }
        // A received message is copied once, as the library's framing does.
        std::vector<unsigned char> body(p + headerLength, p + headerLength + bodyLength);
        size_t at = 0;
        attributes = 0;
        std::string s;
        while (at + 4 <= body.size()) {
            const uint16_t word = static_cast<uint16_t>(body[at] << 8 | body[at + 1]);
            const uint16_t second = static_cast<uint16_t>(body[at + 2] << 8 | body[at + 3]);
            at += 4;
            if (word & 0x8000) {
                benchmark::DoNotOptimize(second);
            } else {
                if (body.size() - at < second) break;
                if (shape == Shape::Strings) {
                    s.assign(reinterpret_cast<const char*>(body.data() + at), second > 0 ? second - 1 : 0);
                    benchmark::DoNotOptimize(s.data());
                } else {
                    std::memcpy(buffer.data(), body.data() + at, second);
                    benchmark::DoNotOptimize(buffer.data());
                }
                at += second;
            }
            ++attributes;
        }
    }
    state.counters["attributes"] = static_cast<double>(attributes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
    state.SetComplexityN(state.range(0));
}

void BM_OneValue(benchmark::State& s) { readAll(s, Shape::OneValue); }
void BM_InlineAttributes(benchmark::State& s) { readAll(s, Shape::Inline); }
void BM_StringPartsByOccurrence(benchmark::State& s) { readAll(s, Shape::Strings); }

void BM_HandLoopOneValue(benchmark::State& s) { handLoop(s, Shape::OneValue); }
void BM_HandLoopInline(benchmark::State& s) { handLoop(s, Shape::Inline); }
void BM_HandLoopStrings(benchmark::State& s) { handLoop(s, Shape::Strings); }
// The same readers over bodies sized for 1000..16000 inline attributes (4 bytes each).
void BM_InlineAttributesByCount(benchmark::State& s) { readAll(s, Shape::Inline); }
void BM_HandLoopInlineByCount(benchmark::State& s) { handLoop(s, Shape::Inline); }

const std::vector<long> kSizes = {8192, 16384, 32768, 65509};
// Inline attributes by count: a body of 4 bytes per attribute.
const std::vector<long> kAttributeCounts = {1000, 2000, 4000, 8000, 16000};

}  // namespace

#define SIZES ->Arg(8192)->Arg(16384)->Arg(32768)->Arg(65509)->Complexity(benchmark::oN)
BENCHMARK(BM_OneValue) SIZES;
BENCHMARK(BM_HandLoopOneValue) SIZES;
BENCHMARK(BM_InlineAttributes) SIZES;
BENCHMARK(BM_HandLoopInline) SIZES;
BENCHMARK(BM_StringPartsByOccurrence) SIZES;
BENCHMARK(BM_HandLoopStrings) SIZES;
#define COUNTS ->Arg(4000)->Arg(8000)->Arg(16000)->Arg(32000)->Arg(64000)->Complexity(benchmark::oN)
BENCHMARK(BM_InlineAttributesByCount) COUNTS;
BENCHMARK(BM_HandLoopInlineByCount) COUNTS;

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchSummary summary(true);
    benchmark::RunSpecifiedBenchmarks(&summary);
    std::printf("\nattribute parse and read, library / hand-written loop over the same message (target <= 5):\n");
    for (const char* shape : {"OneValue", "Inline", "Strings"}) {
        const std::string library = std::string("BM_") +
                                    (std::string(shape) == "Inline"    ? "InlineAttributes"
                                     : std::string(shape) == "Strings" ? "StringPartsByOccurrence"
                                                                       : "OneValue");
        for (long size : kSizes) {
            const std::string arg = "/" + std::to_string(size);
            summary.PrintRatio(shape, library + arg, std::string("BM_HandLoop") + shape + arg);
        }
    }
    // Rows by attribute count: the byte sizes above are 4 bytes per attribute.
    std::vector<long> bytes;
    for (long n : kAttributeCounts) bytes.push_back(4 * n);
    std::printf("(attribute counts 1000..16000 are bodies of 4000..64000 bytes)\n");
    summary.PrintScaling("inline attributes 1k..16k, library", "BM_InlineAttributesByCount", bytes);
    summary.PrintScaling("inline attributes 1k..16k, hand loop", "BM_HandLoopInlineByCount", bytes);
    summary.PrintScaling("string parts by occurrence, library", "BM_StringPartsByOccurrence", kSizes);
    for (long n : kAttributeCounts) {
        const std::string arg = "/" + std::to_string(4 * n);
        summary.PrintRatio(("inline, " + std::to_string(n) + " attributes").c_str(),
                           "BM_InlineAttributesByCount" + arg, "BM_HandLoopInlineByCount" + arg);
    }
    benchmark::Shutdown();
    return 0;
}
