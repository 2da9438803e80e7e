// Loadable modules: a small module built with the tests is loaded from a private folder and
// refused from folders or files that other users could change; loaded from sealed copies,
// each load is its own library, and one the loader cannot unmap is reported at its unload,
// but only by the last of the holders that share it; a descriptor's name is never handed to
// another library while the loader may still know it.
#include "common/CHModuleMgr.h"

#include "common/LogTestSupport.h"
#include "common/TempDir.h"
#include "platform/CSealedFile.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <latch>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

class CHModuleMgrTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }

    // A copy of a test module in dir/sub, the folder with folderMode, the file fileMode.
    std::string placeModule(const std::string& sub, mode_t folderMode, mode_t fileMode = 0755,
                            const char* module = VPN_TEST_MODULE)
    {
        std::string folder = m_modules.Path(sub);
        std::filesystem::create_directory(folder);
        std::string path = folder + "/libtestmodule.so";
        std::filesystem::copy_file(module, path);
        ::chmod(path.c_str(), fileMode);
        ::chmod(folder.c_str(), folderMode);
        return path;
    }

    TempDir m_modules;
};

using AnswerFn = int (*)();

TEST_F(CHModuleMgrTest, LoadsFromAPrivateFolderAndFindsItsSymbols)
{
    ::chmod(m_modules.Root().c_str(), 0755);
    std::string path = placeModule("private", 0755);
    CHModuleMgr module;
    ASSERT_EQ(module.STLoadLibrary(path.c_str(), false), 0);
    void* symbol = nullptr;
    ASSERT_EQ(module.STGetProcAddress(symbol, "vpn_test_module_answer", false), 0);
    EXPECT_EQ(reinterpret_cast<AnswerFn>(symbol)(), 42);

    EXPECT_EQ(module.STGetProcAddress(symbol, "no_such_symbol", true), GLOBAL_ERROR_NULL_POINTER);
    EXPECT_FALSE(logged("dlsym unable to retrieve"));
    EXPECT_EQ(module.STGetProcAddress(symbol, "no_such_symbol", false), GLOBAL_ERROR_NULL_POINTER);
    EXPECT_TRUE(logged("dlsym unable to retrieve 'no_such_symbol'"));
    EXPECT_EQ(module.STGetProcAddress(symbol, nullptr, false), GLOBAL_ERROR_BAD_PARAMETER);

    // A null path closes what was held, then fails.
    EXPECT_EQ(module.STLoadLibrary(nullptr, false), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(module.STGetProcAddress(symbol, "vpn_test_module_answer", false), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(::dlopen(path.c_str(), RTLD_NOLOAD | RTLD_LAZY), nullptr);
}

struct PlaceCase {
    const char* name;
    mode_t folderMode;
    mode_t fileMode;
};

class CHModuleMgrRefused : public CHModuleMgrTest, public ::testing::WithParamInterface<PlaceCase>
{
};

TEST_P(CHModuleMgrRefused, OthersCouldChangeIt)
{
    ::chmod(m_modules.Root().c_str(), 0755);
    std::string path = placeModule("place", GetParam().folderMode, GetParam().fileMode);
    CHModuleMgr module;
    EXPECT_EQ(module.STLoadLibrary(path.c_str(), true), GLOBAL_ERROR_NOT_INITIALIZED);
    EXPECT_TRUE(logged("refusing to load"));
    EXPECT_EQ(::dlopen(path.c_str(), RTLD_NOLOAD | RTLD_LAZY), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Places, CHModuleMgrRefused,
                         ::testing::Values(PlaceCase{"worldWritableFolder", 0777, 0755},
                                           PlaceCase{"stickyWorldWritableFolder", 01777, 0755},
                                           PlaceCase{"groupWritableFolder", 0775, 0755},
                                           PlaceCase{"worldWritableFile", 0755, 0757}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CHModuleMgrTest, LinkInAnOpenFolderIsRefused)
{
    ::chmod(m_modules.Root().c_str(), 0755);
    std::string path = placeModule("private", 0755);
    std::string open = m_modules.Path("open");
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    std::string link = open + "/libtestmodule.so";
    std::filesystem::create_symlink(path, link);
    CHModuleMgr module;
    EXPECT_EQ(module.STLoadLibrary(link.c_str(), true), GLOBAL_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(module.STLoadLibrary("libtestmodule.so", true), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(module.STLoadLibrary(m_modules.Path("private/missing.so").c_str(), true),
              GLOBAL_ERROR_NOT_INITIALIZED);
}

TEST_F(CHModuleMgrTest, DetachedHandleOutlivesTheManagerAndAssignmentMovesIt)
{
    ::chmod(m_modules.Root().c_str(), 0755);
    std::string path = placeModule("private", 0755);
    void* handle = nullptr;
    {
        CHModuleMgr module;
        ASSERT_EQ(module.STLoadLibrary(path.c_str(), false), 0);
        handle = module.Detach();
    }
    ASSERT_NE(handle, nullptr);
    void* again = ::dlopen(path.c_str(), RTLD_NOLOAD | RTLD_LAZY);
    EXPECT_EQ(again, handle);
    if (again != nullptr) ::dlclose(again);

    CHModuleMgr first;
    first.Attach(handle);
    CHModuleMgr second;
    second = first;
    void* symbol = nullptr;
    EXPECT_EQ(first.STGetProcAddress(symbol, "vpn_test_module_answer", true), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(second.STGetProcAddress(symbol, "vpn_test_module_answer", true), 0);
    EXPECT_EQ(second.STFreeLibrary(), 0);
    EXPECT_EQ(::dlopen(path.c_str(), RTLD_NOLOAD | RTLD_LAZY), nullptr);
}

// The module's bytes in a sealed memory file, as the posture launcher loads checked bytes.
CScopedFd sealedCopy(const char* modulePath)
{
    const std::string bytes = TempDir::Read(modulePath);
    CScopedFd sealed;
    const std::span content(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_EQ(CSealedFile::Create("module", content, sealed, CSealedFile::Contents::CODE), 0);
    return sealed;
}

int answerOf(CHModuleMgr& module)
{
    void* symbol = nullptr;
    return module.STGetProcAddress(symbol, "vpn_test_module_answer", false) == 0
               ? reinterpret_cast<AnswerFn>(symbol)()
               : -1;
}

// A module that cannot be unloaded stays mapped after its unload: that is reported, and the
// next module loaded from a sealed copy is that module, not the one left in place.
TEST_F(CHModuleMgrTest, UnloadThatLeavesTheModuleInPlaceIsReportedAndTheNextLoadIsTheNewModule)
{
    CHModuleMgr module;
    ASSERT_EQ(module.STLoadLibraryFromDescriptor(sealedCopy(VPN_TEST_MODULE), false), 0);
    EXPECT_EQ(answerOf(module), 42);
    EXPECT_EQ(module.STFreeLibrary(), 0);

    ASSERT_EQ(module.STLoadLibraryFromDescriptor(sealedCopy(VPN_TEST_MODULE_NODELETE), false), 0);
    EXPECT_EQ(answerOf(module), 7);
    EXPECT_EQ(module.STFreeLibrary(), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(logged("stays loaded after its unload"));

    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(module.STLoadLibraryFromDescriptor(sealedCopy(VPN_TEST_MODULE), false), 0);
        EXPECT_EQ(answerOf(module), 42) << round;
        EXPECT_EQ(module.STFreeLibrary(), 0) << round;
    }
    EXPECT_EQ(module.STLoadLibraryFromDescriptor(CScopedFd(), true), GLOBAL_ERROR_BAD_PARAMETER);
}

// Two holders load one sealed copy, through two descriptors: the loader gives both the same
// library and knows it by both names. The first unload leaves it to the second; the number
// of its descriptor must not name the library to the next descriptor load, which would then
// get the old library instead of its own. The names close once the library is gone.
TEST_F(CHModuleMgrTest, DescriptorOfALibraryLeftToAnotherHolderNamesNoOtherLoad)
{
    CScopedFd firstFd = sealedCopy(VPN_TEST_MODULE);
    ASSERT_TRUE(firstFd.valid());
    const int firstNumber = firstFd.get();
    CScopedFd secondFd(::fcntl(firstNumber, F_DUPFD_CLOEXEC, 0));
    ASSERT_TRUE(secondFd.valid());
    const int secondNumber = secondFd.get();
    CScopedFd copy = sealedCopy(VPN_TEST_MODULE_NODELETE);
    ASSERT_TRUE(copy.valid());
    CHModuleMgr first;
    CHModuleMgr second;
    ASSERT_EQ(first.STLoadLibraryFromDescriptor(std::move(firstFd), false), 0);
    ASSERT_EQ(second.STLoadLibraryFromDescriptor(std::move(secondFd), false), 0);
    EXPECT_EQ(first.STFreeLibrary(), 0);
    EXPECT_EQ(answerOf(second), 42);

    // The other module's copy at the lowest number free from the first holder's on: that
    // number itself if the first holder gave it up.
    CScopedFd otherFd(::fcntl(copy.get(), F_DUPFD_CLOEXEC, firstNumber));
    ASSERT_TRUE(otherFd.valid());
    copy.reset();
    const int otherNumber = otherFd.get();
    CHModuleMgr other;
    ASSERT_EQ(other.STLoadLibraryFromDescriptor(std::move(otherFd), false), 0);
    EXPECT_EQ(answerOf(other), 7);

    EXPECT_EQ(second.STFreeLibrary(), 0);
    EXPECT_FALSE(logged("stays loaded after its unload"));
    for (const int number : {firstNumber, secondNumber}) {
        if (number != otherNumber) {
            EXPECT_EQ(::fcntl(number, F_GETFD), -1) << number;
        }
    }
    EXPECT_EQ(other.STFreeLibrary(), GLOBAL_ERROR_UNEXPECTED);  // the module cannot be unloaded
}

// A library that cannot be unloaded, loaded from a descriptor and last held by an attached
// handle: that holder's unload finds it still loaded under the descriptor's name, says so,
// and keeps the name, so the next descriptor load at that number gets its own library.
TEST_F(CHModuleMgrTest, AttachedLastHolderKeepsTheNameOfALibraryThatStays)
{
    CScopedFd loadedFd = sealedCopy(VPN_TEST_MODULE_NODELETE);
    ASSERT_TRUE(loadedFd.valid());
    const int loadedNumber = loadedFd.get();
    CScopedFd copy = sealedCopy(VPN_TEST_MODULE);
    ASSERT_TRUE(copy.valid());
    CHModuleMgr loaded;
    ASSERT_EQ(loaded.STLoadLibraryFromDescriptor(std::move(loadedFd), false), 0);
    CHModuleMgr attached;
    attached.Attach(::dlopen(("/proc/self/fd/" + std::to_string(loadedNumber)).c_str(), RTLD_LAZY));
    EXPECT_EQ(answerOf(attached), 7);

    EXPECT_EQ(loaded.STFreeLibrary(), 0);
    EXPECT_FALSE(logged("stays loaded after its unload"));
    EXPECT_EQ(attached.STFreeLibrary(), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(logged("stays loaded after its unload"));
    EXPECT_NE(::fcntl(loadedNumber, F_GETFD), -1);

    // The other module's copy at the lowest number free from the loaded one's on.
    CScopedFd otherFd(::fcntl(copy.get(), F_DUPFD_CLOEXEC, loadedNumber));
    ASSERT_TRUE(otherFd.valid());
    copy.reset();
    CHModuleMgr other;
    ASSERT_EQ(other.STLoadLibraryFromDescriptor(std::move(otherFd), false), 0);
    EXPECT_EQ(answerOf(other), 42);
    EXPECT_EQ(other.STFreeLibrary(), 0);
}

bool loadedNow(const std::string& path)
{
    void* again = ::dlopen(path.c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (again == nullptr) return false;
    ::dlclose(again);
    return true;
}

struct SharedCase {
    const char* name;
    const char* module;
    int mode;
    int answer;
    bool staysAfterLast;  // the library cannot be unloaded
};

class CHModuleMgrShared : public CHModuleMgrTest, public ::testing::WithParamInterface<SharedCase>
{
};

// Two holders load one path: the loader gives both the same library. The first unload leaves
// it to the second, which is expected and not reported; only the last holder's unload judges
// whether the library could go.
TEST_P(CHModuleMgrShared, OnlyTheLastHolderJudgesTheUnload)
{
    ::chmod(m_modules.Root().c_str(), 0755);
    const SharedCase& c = GetParam();
    const std::string path = placeModule("shared", 0755, 0755, c.module);
    CHModuleMgr first;
    CHModuleMgr second;
    ASSERT_EQ(first.STLoadLibraryEx(path.c_str(), static_cast<unsigned int>(c.mode), false), 0);
    ASSERT_EQ(second.STLoadLibraryEx(path.c_str(), static_cast<unsigned int>(c.mode), false), 0);

    EXPECT_EQ(first.STFreeLibrary(), 0);
    EXPECT_FALSE(logged("stays loaded after its unload"));
    EXPECT_EQ(answerOf(second), c.answer);

    EXPECT_EQ(second.STFreeLibrary(), c.staysAfterLast ? GLOBAL_ERROR_UNEXPECTED : 0);
    EXPECT_EQ(logged("stays loaded after its unload"), c.staysAfterLast);
    EXPECT_EQ(loadedNow(path), c.staysAfterLast);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, CHModuleMgrShared,
    ::testing::Values(SharedCase{"unloadable", VPN_TEST_MODULE, RTLD_LAZY, 42, false},
                      SharedCase{"linkedNodelete", VPN_TEST_MODULE_NODELETE, RTLD_LAZY, 7, true},
                      SharedCase{"openedNodelete", VPN_TEST_MODULE, RTLD_LAZY | RTLD_NODELETE, 42, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A handle moved out with Detach stops counting as ours, one moved in with Attach counts:
// the library cannot be unloaded, so every unload but the last of ours stays silent.
TEST_F(CHModuleMgrTest, DetachAndAttachMoveTheHoldersCount)
{
    ::chmod(m_modules.Root().c_str(), 0755);
    const std::string path = placeModule("moved", 0755, 0755, VPN_TEST_MODULE_NODELETE);
    CHModuleMgr first;
    CHModuleMgr second;
    ASSERT_EQ(first.STLoadLibrary(path.c_str(), false), 0);
    ASSERT_EQ(second.STLoadLibrary(path.c_str(), false), 0);
    CHModuleMgr attached;
    attached.Attach(first.Detach());
    EXPECT_EQ(second.STFreeLibrary(), 0);
    EXPECT_FALSE(logged("stays loaded after its unload"));
    EXPECT_EQ(answerOf(attached), 7);

    void* outside = attached.Detach();
    ASSERT_NE(outside, nullptr);
    CHModuleMgr last;
    ASSERT_EQ(last.STLoadLibrary(path.c_str(), false), 0);
    ::dlclose(outside);
    EXPECT_EQ(last.STFreeLibrary(), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(logged("stays loaded after its unload"));
}

// Holders on several threads load and unload one path at once: none of them is told that
// the library stayed, and once all are done it is gone.
TEST_F(CHModuleMgrTest, HoldersOnSeveralThreadsShareOnePath)
{
    ::chmod(m_modules.Root().c_str(), 0755);
    const std::string path = placeModule("threads", 0755);
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::latch start(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            CHModuleMgr module;
            for (int round = 0; round < kRounds; ++round) {
                if (module.STLoadLibrary(path.c_str(), false) != 0 || answerOf(module) != 42 ||
                    module.STFreeLibrary() != 0) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
    EXPECT_FALSE(logged("stays loaded after its unload"));
    EXPECT_FALSE(loadedNow(path));
}

}  // namespace
