// The posture module of an attempt: when the gateway's reply asks for a posture check, the
// module (the gateway's shared library, or its older shell-script stub) is obtained, started,
// and reports its state back until the gateway accepts the posture token.
//
// The library is loaded once per process and stays loaded across attempts (the statics of
// ConnectMgr). Before it is loaded its bytes (and its detached signature) are copied into a
// fresh private folder (mkdtemp, 0700; exclusive, no-follow opens), the copy's signature is
// checked and the checked bytes are loaded from a sealed memory file, so the bytes checked
// are the bytes mapped; the folder goes on every path. Each load has a name of its own (the
// sealed file stays open while the library is loaded), so a new library is never taken for
// an old one the loader kept. All five entry
// points must resolve, or the library is unloaded and none is called. The stub is run by
// PostureStubLauncher.
//
// Threads: everything runs on the connect thread, except the state callback, which runs on
// whatever thread the library reports from: it touches only the attempt record's locked
// posture accessors, the notice queue and the token-poll predicate. The library handle and
// entry points are written on the connect thread only.
#pragma once

#include "connect/PostureDownloader.h"
#include "connect/PostureStubLauncher.h"
#include "platform/PostureModuleApi.h"

#include <functional>
#include <string>
#include <vector>

class ConnectIfcData;
class ConnectMgr;
class IVerifyFileSignature;

class PostureLauncher
{
public:
    // The module file of this attempt, as the posture download code leaves it.
    struct Module {
        std::string path;        // absolute path of the library or of the stub
        bool isLibrary = false;  // the shared library; else the legacy stub
        bool fromCache = false;  // the cached copy, not fetched anew
    };

    // What the launcher uses of its surroundings; tests replace it.
    struct Environment {
        std::string tempTemplate = "/tmp/vpnXXXXXX";
        IVerifyFileSignature* verifier = nullptr;  // null: the process-wide verifiers
        unsigned int waitStepMs = PostureStubLauncher::DEFAULT_WAIT_STEP_MS;
        // Finds the module: the cached copy when allowCache and it is current, else a fresh
        // download. Sets the attempt's posture error text on failure; status 0 on success.
        // Empty: the attempt's posture downloader over the gateway dialogue.
        std::function<long(ConnectIfcData& record, bool allowCache, Module& module)> obtainModule;
        // Whether the gateway dialogue is polling for the posture token now (any thread).
        // Empty: the manager's mirror of the dialogue's poll.
        std::function<bool()> tokenPollRunning;
    };

    explicit PostureLauncher(ConnectMgr& mgr);
    PostureLauncher(const PostureLauncher&) = delete;
    PostureLauncher& operator=(const PostureLauncher&) = delete;

    void setEnvironment(Environment environment);

    bool processPVHData();
    // Asks the gateway to skip the posture check (the answers posted to its scan page);
    // true when the gateway accepted. No step of an attempt asks for it.
    bool bypassPVHVerification();
    bool launchPVHStub();
    // The library or the stub, as the module says.
    bool doPvhLaunch(const Module& module);
    bool doPvhApiLaunch(const std::string& libraryPath);
    PostureStubLauncher& getStubLauncher() { return m_stub; }

    // The library's arguments of this attempt (id and value, in the order handed over);
    // false with the error text set when a required one is missing.
    struct Argument {
        unsigned int id;
        std::string value;
    };
    bool buildPvhArguments(std::vector<Argument>& arguments);

    static bool isLibraryLoaded();
    // Unloads the library (its interface freed first through the manager) and clears the
    // entry points; false (logged) when the loader could not close it or kept it mapped
    // (a library that cannot be unloaded): an update must not then claim to be in place.
    static bool unloadLibrary(ConnectMgr& mgr, const std::string& reason);

    static void handlePvhApiStateCB(void* userData, pvh_state* state);
    // The state callback's work for this manager.
    void onPvhState(const pvh_state& state);

private:
    // How a launch ended: the module runs, it failed, or the gateway's version could not be
    // learnt (that failure has its own text and no further notice).
    enum class LaunchOutcome { LAUNCHED, FAILED, NO_VERSION };
    LaunchOutcome launchModule(bool allowCache);
    void announceUpdate();
    long obtainModule(ConnectIfcData& record, bool allowCache, Module& module);
    long obtainFromGateway(bool allowCache, Module& module);
    bool loadVerifiedCopy(const std::string& libraryPath);
    bool resolveEntryPoints();
    bool handArguments();
    void fail(const char* errorText);

    ConnectMgr& m_mgr;
    Environment m_env;
    PostureStubLauncher m_stub;
    // A downloaded module's file (and the temporary folder it may lie in), kept until the
    // next launch: the launch copies the library, or runs the stub, from it.
    PostureDownloader::ModuleFile m_moduleFile;
    // The module the gateway offers, as the first pass of a launch chose it: a cached copy
    // that fails is replaced by a fresh download of the same choice.
    PostureDownloader::Choice m_choice;
    // The values handed to the library, alive until the next launch.
    std::vector<Argument> m_arguments;
};
