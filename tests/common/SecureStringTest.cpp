/*
 * Checks that a wrapper for sensitive text zeroes its characters before the memory is given up,
 * and that copies and appends still yield the right text. Heap buffers are watched through a
 * callback that inspects them at release and adds to one global tally. Characters inside the
 * object are looked for by building it in raw storage, destroying it by hand and searching the
 * bytes. The fixture clears the tally and installs the callback before each test, so the counts
 * start from zero every time.
 */
#include "common/SecureString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <new>
#include <sstream>
#include <string>

using namespace std::string_literals;

namespace {

using Narrow = SecureString<std::string>;
using Wide = SecureString<std::wstring>;

// What the wiping allocator handed back to the heap.
struct Released {
    int buffers = 0;
    int dirty = 0;  // buffers with a non-zero byte
    size_t largest = 0;
};
Released g_released;

// Must run while the buffer is still allocated, since it reads the bytes up to the first non-zero
// one. Returning there counts a dirty buffer once, however many bytes remain.
void recordRelease(const void* p, size_t bytes)
{
    ++g_released.buffers;
    g_released.largest = std::max(g_released.largest, bytes);
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < bytes; ++i) {
        if (b[i] != 0) {
            ++g_released.dirty;
            return;
        }
    }
}

class SecureStringTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_released = Released{};
        setSecureReleaseObserver(recordRelease);
    }
    void TearDown() override { setSecureReleaseObserver(nullptr); }
};

// Raw storage for an object whose bytes are inspected after it was destroyed.
template <typename T>
struct Storage {
    // alignas is needed for placement new. The array does not run T's destructor, so the test must
    // call it, and the bytes can be searched afterwards.
    alignas(T) unsigned char bytes[sizeof(T)];
    template <typename... A>
    T* make(A&&... args)
    {
        return new (bytes) T(std::forward<A>(args)...);
    }
    bool contains(const void* needle, size_t len) const
    {
        const auto* n = static_cast<const unsigned char*>(needle);
        // Tries every offset, as the place of the short text inside the object depends on the
        // library. Adding len on the left avoids an unsigned underflow when the needle is longer
        // than the object.
        for (size_t i = 0; i + len <= sizeof(bytes); ++i) {
            if (std::memcmp(bytes + i, n, len) == 0) {
                return true;
            }
        }
        return false;
    }
};

// Allocator for plain strings handed to Reset: checks that buffers come back zeroed.
template <typename T>
struct CheckingAllocator {
    using value_type = T;
    CheckingAllocator() = default;
    template <typename U>
    CheckingAllocator(const CheckingAllocator<U>&)
    {
    }
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n)
    {
        recordRelease(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const CheckingAllocator<U>&) const
    {
        return true;
    }
};

}  // namespace

TEST_F(SecureStringTest, ConstructionCopiesUpToTheFirstTerminator)
{
    EXPECT_STREQ(Narrow("abc").c_str(), "abc");
    EXPECT_EQ(Narrow(static_cast<const char*>(nullptr)).length(), 0u);
    EXPECT_EQ(Narrow("ab\0cd", 5).length(), 5u);  // an explicit count keeps everything
    EXPECT_EQ(Narrow("ab\0cd"s).length(), 2u);

    // The explicit count keeps all 5 characters here, but copying or assigning from it stops at
    // the embedded terminator and gives 2.
    Narrow embedded("ab\0cd", 5);
    EXPECT_EQ(Narrow(embedded).length(), 2u);
    Narrow assigned("zzzzzz");
    assigned = embedded;
    EXPECT_EQ(assigned.length(), 2u);
    EXPECT_STREQ(assigned.c_str(), "ab");
}

TEST_F(SecureStringTest, DestroyingAShortTextZeroesTheBufferInsideTheObject)
{
    Storage<Narrow> storage;
    storage.make("abc")->~Narrow();
    EXPECT_FALSE(storage.contains("abc", 3));
}

TEST_F(SecureStringTest, DestroyingAHeapTextZeroesTheBufferBeforeRelease)
{
    {
        Narrow s(std::string(100, 'S'));
        EXPECT_EQ(s.length(), 100u);
    }
    EXPECT_GE(g_released.buffers, 1);
    EXPECT_GE(g_released.largest, 101u);
    EXPECT_EQ(g_released.dirty, 0);
}

TEST_F(SecureStringTest, StaleShortTextIsZeroedAfterADirectWriteMovedItToTheHeap)
{
    Storage<Narrow> storage;
    Narrow* s = storage.make("abcdefghijklmn");
    Narrow::string_type& raw = *s;
    raw.append(200, 'x');  // moves to the heap; the short-string buffer keeps old bytes
    s->~Narrow();
    // Where the library reuses the first 8 bytes of the short buffer for the heap capacity,
    // "abcdefgh" is overwritten anyway; the tail "ijklmn" is what shows whether the stale text was
    // wiped.
    EXPECT_FALSE(storage.contains("ijklmn", 6));
    EXPECT_EQ(g_released.dirty, 0);
}

TEST_F(SecureStringTest, AssignmentWipesTheOldText)
{
    Storage<Narrow> storage;
    Narrow* s = storage.make("secret12");
    *s = Narrow("x");
    // Searches without the first letter: storing "x" overwrites the 's', so a search for
    // "secret12" would find nothing even without a wipe.
    EXPECT_FALSE(storage.contains("ecret12", 7));
    EXPECT_STREQ(s->c_str(), "x");
    *s = *s;
    // Self-assignment must not wipe the text before it is read.
    EXPECT_STREQ(s->c_str(), "x");
    s->~Narrow();

    {
        Narrow big(std::string(300, 'B'));
        big = Narrow("y");
        EXPECT_STREQ(big.c_str(), "y");
    }
    EXPECT_EQ(g_released.dirty, 0);
    EXPECT_GE(g_released.buffers, 1);
}

TEST_F(SecureStringTest, AppendBelowCapacityDoesNotMove)
{
    Narrow s;
    const size_t c = static_cast<const Narrow::string_type&>(s).capacity();
    s += std::string(c - 1, 'a');
    EXPECT_EQ(static_cast<const Narrow::string_type&>(s).capacity(), c);
    EXPECT_EQ(s.length(), c - 1);
}

TEST_F(SecureStringTest, AppendReachingCapacityGrowsWithSlack)
{
    Narrow s;
    const size_t c = static_cast<const Narrow::string_type&>(s).capacity();
    // Exactly c characters would fit a plain string, but the wrapper is expected to grow once the
    // length reaches the capacity: with c = 15, appending 15 gives at least 15 + GROWTH_SLACK.
    s += std::string(c, 'a');
    EXPECT_GE(static_cast<const Narrow::string_type&>(s).capacity(), c + Narrow::GROWTH_SLACK);
    EXPECT_EQ(std::string(s.c_str()), std::string(c, 'a'));
}

TEST_F(SecureStringTest, AppendToAFullHeapBufferZeroesTheOldBuffer)
{
    Narrow s(std::string(100, 'h'));
    const size_t cap = static_cast<const Narrow::string_type&>(s).capacity();
    // If the capacity is exactly 100 this appends an empty text, and a move is still expected
    // because the length equals the capacity.
    s += std::string(cap - s.length(), 'h');  // fills or passes the buffer: must move
    EXPECT_GE(g_released.buffers, 1);
    EXPECT_EQ(g_released.dirty, 0);
    EXPECT_GE(static_cast<const Narrow::string_type&>(s).capacity(), cap + Narrow::GROWTH_SLACK);
    EXPECT_EQ(std::string(s.c_str()), std::string(cap, 'h'));

    // The slack takes the next short appends without another move.
    int before = g_released.buffers;
    // Adds 10 * 10 = 100 characters, so this relies on GROWTH_SLACK leaving room for them.
    for (int i = 0; i < 10; ++i) {
        s += "0123456789"s;
    }
    EXPECT_EQ(g_released.buffers, before);
}

TEST_F(SecureStringTest, AppendCopiesUpToTheFirstTerminator)
{
    Narrow s("ab\0cd", 5);
    s += std::string(20, 'e') + "\0gh"s;  // takes the growth step: the current text is cut too
    EXPECT_EQ(std::string(s.c_str()), "ab" + std::string(20, 'e'));
    EXPECT_EQ(s.length(), 22u);

    Narrow t("ab");
    t += "x\0y"s;  // no growth step: only the appended text is cut
    EXPECT_EQ(t.length(), 3u);
    t += t;
    EXPECT_STREQ(t.c_str(), "abxabx");
    t += Narrow("!");
    t += "?";
    t += static_cast<const char*>(nullptr);
    EXPECT_STREQ(t.c_str(), "abxabx!?");
}

TEST_F(SecureStringTest, AppendingItsOwnTextThroughTheGrowthStep)
{
    // Text that points into the wrapper's own buffer, which the growth step wipes and
    // frees: in the short buffer inside the object and on the heap, whole and a tail.
    std::string heapText;
    // The repeating alphabet makes a wrong offset visible: index 60 holds 'i' (60 % 26 = 8).
    for (int i = 0; i < 100; ++i) {
        heapText.push_back(static_cast<char>('a' + i % 26));
    }
    struct Case
    {
        const char* what;
        std::string initial;
        size_t offset;
    } cases[] = {
        {"short buffer, whole text", "abcdefgh", 0},
        {"short buffer, tail", "abcdefghijkl", 4},
        {"full heap buffer, whole text", heapText, 0},
        {"full heap buffer, tail", heapText, 60},
    };
    for (const Case& c : cases) {
        Narrow s(c.initial);
        const size_t capacity = static_cast<const Narrow::string_type&>(s).capacity();
        // Makes sure the case really reaches the growth step: with a short capacity of 15, the
        // first gives 8 + 8 = 16 and the second 12 + 8 = 20. A library with a larger short buffer
        // may stop here.
        ASSERT_GE(c.initial.size() + (c.initial.size() - c.offset), capacity) << c.what;
        s += s.c_str() + c.offset;
        EXPECT_EQ(std::string(s.c_str()), c.initial + c.initial.substr(c.offset)) << c.what;
        EXPECT_EQ(g_released.dirty, 0) << c.what;
    }
}

TEST_F(SecureStringTest, DirectWritesThatReallocateZeroTheOldBuffer)
{
    Narrow s(std::string(40, 'k'));
    Narrow::string_type& raw = s;
    for (int i = 0; i < 5; ++i) {
        // The text is not empty, so length + capacity() exceeds the capacity.
        raw.append(raw.capacity(), 'k');  // forces a move each time
    }
    // A non-binding request, so the minimum of 5 releases rests on the appends alone.
    raw.shrink_to_fit();
    EXPECT_GE(g_released.buffers, 5);
    EXPECT_EQ(g_released.dirty, 0);
}

TEST_F(SecureStringTest, ResetWipesAnOrdinaryString)
{
    std::string empty;
    Narrow::Reset(empty);
    EXPECT_TRUE(empty.empty());

    Storage<std::string> storage;
    std::string* shortText = storage.make("secret");
    Narrow::Reset(*shortText);
    EXPECT_TRUE(shortText->empty());
    shortText->~basic_string();
    EXPECT_FALSE(storage.contains("secret", 6));

    using Checked = std::basic_string<char, std::char_traits<char>, CheckingAllocator<char>>;
    // A plain string's allocator does not report to the tally, so this one does. The checks run
    // while longText is alive: Reset itself has to give the buffer back, not just empty the
    // string.
    Checked longText(200, 'L');
    Narrow::Reset(longText);
    EXPECT_TRUE(longText.empty());
    EXPECT_GE(g_released.buffers, 1);
    EXPECT_EQ(g_released.dirty, 0);
}

TEST_F(SecureStringTest, GetAndClearZeroesTheSourceCharacters)
{
    char buffer[4] = {'a', 'b', 'c', '\0'};
    Narrow s = Narrow::GetAndClear(buffer);
    EXPECT_STREQ(s.c_str(), "abc");
    const char zeros[4] = {};
    EXPECT_EQ(std::memcmp(buffer, zeros, 4), 0);

    EXPECT_EQ(Narrow::GetAndClear(nullptr).length(), 0u);
}

TEST_F(SecureStringTest, WideTextIsWipedInUnitsOfWideCharacters)
{
    wchar_t buffer[4] = {L'a', L'b', L'c', L'\0'};
    Wide s = Wide::GetAndClear(buffer);
    EXPECT_EQ(std::wstring(s.c_str()), L"abc");
    const wchar_t zeros[4] = {};
    EXPECT_EQ(std::memcmp(buffer, zeros, sizeof(zeros)), 0);  // 12 bytes of text + terminator

    Storage<Wide> storage;
    storage.make(L"xyz")->~Wide();
    const wchar_t needle[] = L"xyz";
    EXPECT_FALSE(storage.contains(needle, 3 * sizeof(wchar_t)));

    {
        Wide w(L"ab\0cd"s);
        EXPECT_EQ(w.length(), 2u);
        w += std::wstring(100, L'w');
        EXPECT_EQ(w.length(), 102u);
    }
    EXPECT_GE(g_released.buffers, 1);
    EXPECT_EQ(g_released.dirty, 0);
}

TEST_F(SecureStringTest, ListOfSecretsWipesEveryElement)
{
    {
        std::list<Narrow> args;
        // 64 characters are past the usual short buffer, so each element owns a heap buffer and
        // destroying the list releases at least 2.
        args.emplace_back(std::string(64, '1'));
        args.emplace_back(std::string(64, '2'));
    }
    EXPECT_GE(g_released.buffers, 2);
    EXPECT_EQ(g_released.dirty, 0);
}

TEST_F(SecureStringTest, PrintingNeverShowsTheText)
{
    Narrow s("hunter2");
    std::ostringstream os;
    os << s;
    EXPECT_EQ(os.str(), "****");
    // googletest prints operands this way when an expectation fails, so the mask also keeps the
    // text out of test logs.
    EXPECT_EQ(testing::PrintToString(s), "****");

    Wide w(L"hunter2");
    std::wostringstream wos;
    wos << w;
    EXPECT_EQ(wos.str(), L"****");
}

TEST_F(SecureStringTest, HoldsExactlyOneString)
{
    // Equal sizes mean the wrapper adds no state of its own; even a flag would normally enlarge
    // the object.
    EXPECT_EQ(sizeof(Narrow), sizeof(std::string));
    EXPECT_EQ(sizeof(Wide), sizeof(std::wstring));
}
