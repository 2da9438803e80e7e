// What the posture module library offers and what it calls back: its five entry points,
// looked up by name after it is loaded, and the state record it hands to the state
// callback. The library is the gateway's code; only this interface is ours. The stand-in
// library of the tests implements it from this header.
#pragma once

#include <cstdint>

extern "C" {

// One report of the posture module: status code, message kind and its text.
struct pvh_state
{
    int32_t status;
    int32_t kind;      // PVH_KIND_* below
    const char* text;  // NUL-terminated; valid during the callback only
};

// The state callback (argument PVH_ARG_STATE_CALLBACK) and its user data
// (PVH_ARG_USER_DATA); called on whatever thread the module reports from.
typedef void (*pvh_state_cb)(void* userData, pvh_state* state);

typedef int (*pvh_init_fn)(void);
// id and value: a NUL-terminated text, the user data pointer or the callback.
typedef int (*pvh_setarg_fn)(unsigned int id, const void* value);
typedef int (*pvh_prelogin_fn)(void);
typedef int (*pvh_run_fn)(void);
typedef void (*pvh_free_fn)(void);

}  // extern "C"

namespace PostureModuleApi {

constexpr const char* INIT = "pvh_init";
constexpr const char* SETARG = "pvh_setarg";
constexpr const char* PRELOGIN = "pvh_prelogin";
constexpr const char* RUN = "pvh_run";
constexpr const char* FREE = "pvh_free";

// Message kinds of a state report.
constexpr int32_t PVH_KIND_ERROR = 1;
constexpr int32_t PVH_KIND_WARNING = 2;
constexpr int32_t PVH_KIND_INFORMATION = 4;
constexpr int32_t PVH_KIND_USER_STATUS = 16;

// Status codes of a state report that mean the scan has got going.
constexpr int32_t PVH_STATUS_STARTED = 1;
constexpr int32_t PVH_STATUS_RUNNING = 10;

// pvh_prelogin's answer for a network problem.
constexpr int PVH_RESULT_NETWORK = -503;

// Argument ids, in the order they are handed over.
constexpr unsigned int PVH_ARG_TICKET = 37;
constexpr unsigned int PVH_ARG_PROTECTION = 39;
constexpr unsigned int PVH_ARG_PROXY = 42;
constexpr unsigned int PVH_ARG_GATEWAY_URL = 34;
constexpr unsigned int PVH_ARG_HOST_NAME = 56;
constexpr unsigned int PVH_ARG_STUB = 49;
constexpr unsigned int PVH_ARG_GROUP = 50;
constexpr unsigned int PVH_ARG_SERVER_CERT_HASH = 53;
constexpr unsigned int PVH_ARG_CLIENT_CERT_HASH = 54;
constexpr unsigned int PVH_ARG_LANGUAGE = 48;
constexpr unsigned int PVH_ARG_CLIENT_COMMAND = 51;
constexpr unsigned int PVH_ARG_START_URL = 52;
constexpr unsigned int PVH_ARG_USER_DATA = 45;
constexpr unsigned int PVH_ARG_STATE_CALLBACK = 30;

}  // namespace PostureModuleApi
