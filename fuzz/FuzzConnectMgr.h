// Shared by the fuzz targets that run the connection manager's steps on the fuzzer's thread:
// a manager of its own per input, over the recording API core (the non-event model, every
// question answered at once) and an agent link that reaches no agent.
#pragma once

#include "FuzzConnectTimings.h"
#include "connect/ConnectMgr.h"
#include "connect/RecordingConnectHost.h"
#include "ipc/AgentIfc.h"
#include "ipc/RecordingAgentClient.h"

struct FuzzConnectMgr
{
    struct AnsweringHost : RecordingConnectHost
    {
        AnsweringHost()
        {
            eventModel = false;
            answerQuestions = true;
        }
    };

    AnsweringHost host;
    RecordingAgentClient client;
    AgentIfc agent{&client};
    ConnectMgr manager{host, agent, fuzzQuickConnectTimings()};
};
