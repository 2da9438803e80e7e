// Base64 coder on the bit streams (see lBase64.h).
#include "common/lBase64.h"

#include "common/CAppLog.h"
#include "common/StatusCodes.h"
#include "common/lIBitStream.h"
#include "common/lOBitStream.h"

#include <array>

namespace {

constexpr int kBitsPerCharacter = 6;
constexpr int kCharactersPerGroup = 4;

bool isSkippedSpace(unsigned char c)
{
    return c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// Writes the bytes of one group of 1 to 4 values. A group of 2 or 3 values holds 1 or 2
// whole bytes; its remaining 4 or 2 bits are padding and are dropped by not flushing.
void putGroup(std::ostream& out, const unsigned char* values, int count)
{
    lOBitStream bits(out);
    for (int i = 0; i < count; ++i) {
        bits.PutBits(static_cast<char>(values[i]), kBitsPerCharacter);
    }
    if (count == kCharactersPerGroup) {
        bits.Flush();
    }
}

}  // namespace

// Built at compile time, so the table is complete before any code runs.
static constexpr std::array<unsigned char, 256> buildDecodeTable()
{
    std::array<unsigned char, 256> table{};
    for (unsigned char i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(lBase64::BCTable[i])] = i;
    }
    return table;
}

constinit const std::array<unsigned char, 256> lBase64::CBTable = buildDecodeTable();

const char* const lBase64::Pad[4] = {"", "", "==", "="};

bool lBase64::IsAlphabetCharacter(unsigned char c)
{
    return c == static_cast<unsigned char>(BCTable[0]) || CBTable[c] != 0;
}

long lBase64::Encode(std::istream& in, std::ostream& out, int lineLength)
{
    lIBitStream bits(in);
    unsigned long count = 0;
    char value = 0;
    int got = 0;
    while ((got = bits.GetBits(kBitsPerCharacter, value)) == kBitsPerCharacter) {
        out.put(BCTable[static_cast<unsigned char>(value)]);
        ++count;
        if (lineLength > 0 && count % static_cast<unsigned long>(lineLength) == 0) {
            out.put('\n');
            out.flush();
        }
    }
    if (got > 0) {
        // The last bits, filled up with zero bits; no line break is tested for it.
        const unsigned char last =
            static_cast<unsigned char>(static_cast<unsigned char>(value) << (kBitsPerCharacter - got));
        out.put(BCTable[last & 0x3F]);
        ++count;
    }
    out << Pad[count % 4];
    out.flush();
    if (!out) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "std::ostream::put", GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return GLOBAL_SUCCESS;
}

long lBase64::Decode(std::istream& in, std::ostream& out)
{
    unsigned char group[kCharactersPerGroup] = {};
    int inGroup = 0;
    bool padded = false;  // '=' seen in this group: only more '=' may follow in it
    unsigned long position = 0;
    long status = GLOBAL_SUCCESS;

    for (int next = in.get(); next != std::char_traits<char>::eof(); next = in.get(), ++position) {
        const unsigned char c = static_cast<unsigned char>(next);
        if (isSkippedSpace(c)) {
            continue;
        }
        if (c == '=') {
            if (!padded && inGroup != 0) {
                // '=' where no group has begun (at the start, after a whole group or after
                // padding) completes nothing and is skipped.
                if (inGroup == 1) {
                    status = GLOBAL_ERROR_BAD_PARAMETER;
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                                  "Misplaced base64 padding at offset %lu", position);
                    break;
                }
                putGroup(out, group, inGroup);
                padded = true;
            }
            continue;
        }
        if (!IsAlphabetCharacter(c)) {
            status = GLOBAL_ERROR_BAD_PARAMETER;
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "Character outside the base64 alphabet at offset %lu", position);
            break;
        }
        if (padded) {
            // A further padded text follows; it starts a group of its own.
            padded = false;
            inGroup = 0;
        }
        group[inGroup++] = CBTable[c];
        if (inGroup == kCharactersPerGroup) {
            putGroup(out, group, inGroup);
            inGroup = 0;
        }
    }

    if (status == GLOBAL_SUCCESS && !padded && inGroup != 0) {
        if (inGroup == 1) {
            status = GLOBAL_ERROR_BAD_PARAMETER;
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "Base64 text ends with a single character of a group");
        } else {
            putGroup(out, group, inGroup);  // unpadded end: only the whole bytes
        }
    }
    out.flush();
    if (status == GLOBAL_SUCCESS && !out) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "std::ostream::put", GLOBAL_ERROR_UNEXPECTED);
        status = GLOBAL_ERROR_UNEXPECTED;
    }
    return status;
}
