// Stand-in posture module library for the tests. It exports the five entry points of the
// posture module interface and works in the folder named by the environment variable
// STANDIN_POSTURE_DIR:
//   record  every call, one line each: "init", "setarg <id> <value>" (the user data and the
//           callback as "pointer"), "prelogin", "run", "reported", "free";
//   script  read at pvh_init: "init <rc>", "prelogin <rc>", "run <rc>" set the answers
//           (0 by default), "init <rc> <n>" answers rc to the folder's first n pvh_init
//           calls only (counted in record, so across loads) and 0 after; "state <status> <kind> <text>" lines are reported, in order, to
//           the state callback from a thread of the library's own that pvh_run starts
//           (then "reported" is recorded); "await <file> <text>" between them holds the
//           reports until that file holds the text (polled, 30 s at most; pvh_free ends
//           the wait); pvh_free waits for that thread.
// Built once whole, once without pvh_run (STANDIN_POSTURE_WITHOUT_RUN), the library
// with a missing entry point, and once linked nodelete (STANDIN_POSTURE_NODELETE), a library
// the loader never unmaps, which records "init nodelete" at pvh_init.
#include "platform/PostureModuleApi.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Report {
    int32_t status;
    int32_t kind;
    std::string text;
    std::string awaitFile;  // set: no report, a wait for awaitText in this file
    std::string awaitText;
};

std::mutex g_lock;
int g_initRc = 0;
int g_initTimes = -1;  // -1: every time
int g_preloginRc = 0;
int g_runRc = 0;
std::vector<Report> g_reports;
void* g_userData = nullptr;
pvh_state_cb g_callback = nullptr;
std::thread g_reporter;
std::atomic<bool> g_freeing{false};

std::string folder()
{
    const char* dir = std::getenv("STANDIN_POSTURE_DIR");
    return dir != nullptr ? dir : "";
}

void record(const std::string& line)
{
    std::lock_guard<std::mutex> guard(g_lock);
    std::ofstream(folder() + "/record", std::ios::app) << line << '\n';
}

void readScript()
{
    std::ifstream script(folder() + "/script");
    std::string line;
    g_initRc = g_preloginRc = g_runRc = 0;
    g_initTimes = -1;
    g_reports.clear();
    while (std::getline(script, line)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "init") {
            in >> g_initRc;
            if (!(in >> g_initTimes)) g_initTimes = -1;
        } else if (word == "prelogin") {
            in >> g_preloginRc;
        } else if (word == "run") {
            in >> g_runRc;
        } else if (word == "await") {
            Report report{};
            in >> report.awaitFile;
            std::getline(in >> std::ws, report.awaitText);
            g_reports.push_back(report);
        } else if (word == "state") {
            Report report{};
            in >> report.status >> report.kind;
            std::getline(in >> std::ws, report.text);
            g_reports.push_back(report);
        }
    }
}

// How often pvh_init was called in this folder so far, by any load.
int initsRecorded()
{
    std::lock_guard<std::mutex> guard(g_lock);
    std::ifstream in(folder() + "/record");
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("init", 0) == 0) ++count;
    }
    return count;
}

void joinReporter()
{
    g_freeing = true;
    if (g_reporter.joinable()) g_reporter.join();
    g_freeing = false;
}

#ifndef STANDIN_POSTURE_WITHOUT_RUN
// Until the file holds the text, pvh_free is called or 30 s have passed.
void awaitText(const std::string& file, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g_freeing && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
#endif

}  // namespace

STANDIN_EXPORT int pvh_init(void)
{
    joinReporter();
    readScript();
    const int rc = g_initTimes < 0 || initsRecorded() < g_initTimes ? g_initRc : 0;
#ifdef STANDIN_POSTURE_NODELETE
    record("init nodelete");
#else
    record("init");
#endif
    return rc;
}

STANDIN_EXPORT int pvh_setarg(unsigned int id, const void* value)
{
    if (id == PostureModuleApi::PVH_ARG_USER_DATA) {
        g_userData = const_cast<void*>(value);
        record("setarg 45 pointer");
    } else if (id == PostureModuleApi::PVH_ARG_STATE_CALLBACK) {
        g_callback = reinterpret_cast<pvh_state_cb>(const_cast<void*>(value));
        record("setarg 30 pointer");
    } else {
        record("setarg " + std::to_string(id) + " " + static_cast<const char*>(value));
    }
    return 0;
}

STANDIN_EXPORT int pvh_prelogin(void)
{
    record("prelogin");
    return g_preloginRc;
}

#ifndef STANDIN_POSTURE_WITHOUT_RUN
STANDIN_EXPORT int pvh_run(void)
{
    record("run");
    joinReporter();
    const std::vector<Report> reports = g_reports;
    void* userData = g_userData;
    pvh_state_cb callback = g_callback;
    g_reporter = std::thread([reports, userData, callback] {
        for (const Report& report : reports) {
            if (!report.awaitFile.empty()) {
                awaitText(report.awaitFile, report.awaitText);
                continue;
            }
            pvh_state state{report.status, report.kind, report.text.c_str()};
            if (callback != nullptr) callback(userData, &state);
        }
        record("reported");
    });
    return g_runRc;
}
#endif

STANDIN_EXPORT void pvh_free(void)
{
    joinReporter();
    record("free");
}
