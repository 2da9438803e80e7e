// Checks that buffers which held attribute values and message bodies are wiped before they
// are freed. This test program routes array allocations through a recorder that remembers
// each block's size; while armed, every array block released is searched for a marker.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "IpcTestUtil.h"
#include "ipc/CCertificateInfoTlv.h"
#include "ipc/CIPCTLV.h"

namespace {
// Replaces the program's array new and delete with versions that keep each block's size in a
// hidden header, and lets a fixture arm a search of released blocks for a known marker. One test
// proves that the search fires; the other takes messages, attribute lists and a certificate record
// through copying, re-parsing and destruction and expects no hit. Heap buffers of std::string come
// from plain operator new, so they are not searched.
constexpr char kMarker[] = "S3cr3t-W1pe-Ch3ck";
// Must hold a size_t; 16 also keeps the returned pointer on malloc's usual 16-byte boundary.
constexpr size_t kHeader = 16;
std::atomic<bool> g_armed{false};
std::atomic<int> g_leaks{0};

void* allocate(size_t n)
{
    unsigned char* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (!p) return nullptr;
    std::memcpy(p, &n, sizeof n);
    return p + kHeader;
}
// Steps back over the header to find the size, so it may only be given pointers that allocate
// returned.
void release(void* user)
{
    if (!user) return;
    unsigned char* p = static_cast<unsigned char*>(user) - kHeader;
    size_t n = 0;
    std::memcpy(&n, p, sizeof n);
    // Matches the marker's 17 characters without the terminating NUL and counts a block once,
    // however often the marker occurs in it.
    if (g_armed.load() && memmem(user, n, kMarker, sizeof kMarker - 1) != nullptr) ++g_leaks;
    std::free(p);
}
}  // namespace

void* operator new[](size_t n)
{
    void* p = allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete[](void* p) noexcept { release(p); }
// The passed size is ignored, since the header already holds it.
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

class WipeBeforeFree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_leaks = 0;
        g_armed = true;
    }
    void TearDown() override { g_armed = false; }
};

TEST_F(WipeBeforeFree, CheckerSeesAnUnwipedBlock)
{
    char* p = new char[64];
    std::memcpy(p, kMarker, sizeof kMarker);
    delete[] p;
    EXPECT_EQ(g_leaks.load(), 1);
}

// The inner scopes close before the count is read, because buffers are searched only once the
// destructors have freed them.
TEST_F(WipeBeforeFree, MessageBuffersAndAttributeValuesAreWiped)
{
    {
        long rc = -1;
        CIPCTLV m(rc, IPC_MESSAGE_ID_USER_AUTHENTICATION, IPC_MESSAGE_TYPE_REQUEST, nullptr);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(m.addStringValue(4, std::string(kMarker)), 0);
        CIpcMessage* raw = nullptr;
        ASSERT_EQ(m.getIpcMessage(raw), 0);
        CIpcMessagePtr msg(raw);
        CIpcMessage* copy = nullptr;
        ASSERT_EQ(msg->copyIpcMessage(copy), 0);
        CIpcMessagePtr copied(copy);

        CIPCTLV read(rc, *copied, nullptr);
        ASSERT_EQ(rc, 0);
        std::string text;
        ASSERT_EQ(read.getStringValue(4, text, 0), 0);
        EXPECT_EQ(text, kMarker);
        // Re-parsing replaces (and wipes) the old values.
        const unsigned char other[] = {0x80, 0x01, 0x00, 0x01};
        CTLV list;
        ASSERT_EQ(list.AddAttribute(1, sizeof kMarker, reinterpret_cast<const unsigned char*>(kMarker)), 0);
        ASSERT_EQ(list.SetTLV(other, sizeof other), 0);
        std::fill(text.begin(), text.end(), '\0');
    }
    {
        CCertificateInfoTlv record;
        ASSERT_EQ(record.SetThumbprint(kMarker), 0);
        long rc = -1;
        CCertificateInfoTlv copy(rc, record);
        ASSERT_EQ(rc, 0);
    }
    EXPECT_EQ(g_leaks.load(), 0);
}
