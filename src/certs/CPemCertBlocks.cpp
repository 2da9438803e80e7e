// Plain PEM certificate blocks read in one pass; see CPemCertBlocks.h.
#include "certs/CPemCertBlocks.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kBeginLine = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndLine = "-----END CERTIFICATE-----";
constexpr std::string_view kDashes = "-----";
// Far below the line length at which the general reader splits a line in two.
constexpr size_t kMaxDataLine = 128;

constexpr unsigned char kPad = 64;
constexpr unsigned char kNotBase64 = 0xff;

// Each byte's base64 value, kPad for "=", kNotBase64 for everything else.
constexpr std::array<unsigned char, 256> kBase64 = [] {
    std::array<unsigned char, 256> table{};
    table.fill(kNotBase64);
    constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < letters.size(); ++i) table[static_cast<unsigned char>(letters[i])] = static_cast<unsigned char>(i);
    table['='] = kPad;
    return table;
}();

// Text between blocks: the general reader passes over it unless it could begin a block;
// control characters other than the tab, and anything beyond ASCII (a byte-order mark too),
// are left to that reader.
bool isPlainTextLine(std::string_view line)
{
    for (const char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x7f || (u < 0x20 && u != '\t')) return false;
    }
    return line.find(kDashes) == std::string_view::npos;
}

// One block's base64 decoded as it is read: whole groups of four letters, "=" only at the
// end of the last group, at most two of them.
class BlockDecoder
{
public:
    void Start()
    {
        m_bytes.clear();
        m_group = 0;
        m_inGroup = 0;
        m_padding = 0;
    }

    bool AddLine(std::string_view line)
    {
        if (m_padding != 0 || line.empty() || line.size() > kMaxDataLine) return false;
        for (const char c : line) {
            unsigned char value = kBase64[static_cast<unsigned char>(c)];
            if (value == kNotBase64) return false;
            if (value == kPad) {
                ++m_padding;
                value = 0;
            } else if (m_padding != 0) {
                return false;
            }
            m_group = (m_group << 6) | value;
            if (++m_inGroup == 4) {
                m_bytes.push_back(static_cast<unsigned char>(m_group >> 16));
                m_bytes.push_back(static_cast<unsigned char>(m_group >> 8));
                m_bytes.push_back(static_cast<unsigned char>(m_group));
                m_group = 0;
                m_inGroup = 0;
            }
        }
        return true;
    }

    bool Finish(std::vector<unsigned char>& der) const
    {
        if (m_inGroup != 0 || m_padding > 2 || m_bytes.size() <= m_padding) return false;
        der.assign(m_bytes.begin(), m_bytes.end() - static_cast<std::ptrdiff_t>(m_padding));
        return true;
    }

private:
    std::vector<unsigned char> m_bytes;  // reused from block to block
    uint32_t m_group = 0;
    int m_inGroup = 0;
    size_t m_padding = 0;
};

}  // namespace

bool CPemCertBlocks::Split(std::span<const unsigned char> text, std::vector<std::vector<unsigned char>>& ders)
{
    ders.clear();
    std::vector<std::vector<unsigned char>> blocks;
    BlockDecoder decoder;
    bool inBlock = false;
    const char* const base = reinterpret_cast<const char*>(text.data());
    size_t at = 0;
    while (at < text.size()) {
        const void* newline = std::memchr(base + at, '\n', text.size() - at);
        const size_t end = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - base) : text.size();
        const bool ended = newline != nullptr;
        const std::string_view line(base + at, end - at);
        at = ended ? end + 1 : end;
        if (!inBlock) {
            if (line == kBeginLine && ended) {
                inBlock = true;
                decoder.Start();
            } else if (!isPlainTextLine(line)) {
                return false;
            }
        } else if (line == kEndLine) {
            std::vector<unsigned char> der;
            if (!decoder.Finish(der)) return false;
            blocks.push_back(std::move(der));
            inBlock = false;
        } else if (!ended || !decoder.AddLine(line)) {
            return false;
        }
    }
    if (inBlock) return false;
    ders = std::move(blocks);
    return true;
}
