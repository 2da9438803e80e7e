// The connection-attempt record as the agent link sees it. The record itself lives with the
// gateway dialogue, above this layer; the agent link holds the copy it is handed through
// this interface, fills a connect-interface request from it and reads the agent's answer
// back into it. AgentIfc owns the held copy and calls these under its connect-data lock,
// from the connect thread (request) and the IPC thread (answer).
#pragma once

class CConnectIfcDataTLV;

class IConnectIfcRecord
{
public:
    virtual ~IConnectIfcRecord() = default;

    // Writes the record into an empty message; 0 or the status of the first failing write.
    virtual long populateTlvFromData(CConnectIfcDataTLV& tlv) = 0;
    // Resets the record and reads the message into it; 0 or the first failing read's status.
    virtual long populateDataFromTlv(CConnectIfcDataTLV& tlv) = 0;
    // Whether the agent has answered the request the record went out with.
    virtual void setAgentResponseReceived(bool received) = 0;
    virtual bool getAgentResponseReceived() const = 0;
};
