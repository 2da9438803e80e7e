// Builds the user's answer for the gateway from an answered prompt set: a query on the
// form's location (GET forms and the local certificate-password request) or named answers in
// the attempt record (POST forms, with the form's hidden fields), the proxy credentials for
// the record's proxy, the local checks of new passwords and PINs, the auth-reply document of
// the answers, and the texts of a prompt's response error.
//
// Connect thread (the caller's in the non-event model). No state of its own beyond the
// collaborators it is built over, so no lock; the attempt record and the prompt set are the
// caller's.
//
// Answers are secrets: every copy made here (values, queries, the location with its query,
// the documents) is wiped before it is freed, and none is logged.
#pragma once

#include "vpnapi/ApiTypes.h"

#include <list>
#include <string>
#include <utility>

class AgentIfc;
class AggAuth;
class CertObj;
class ConnectIfcData;
class ConnectPromptInfo;
class GatewayFormReader;
class IConnectMgrHost;
class LocalRequest;
class PromptEntry;

class GatewayAnswerBuilder
{
public:
    // (name, value) answers in insertion order, handed to the aggregate-authentication
    // writer and checks; the values are wiped when the list is destroyed.
    class AnswerList : public std::list<std::pair<std::string, std::string>>
    {
    public:
        AnswerList() = default;
        ~AnswerList();
        AnswerList(const AnswerList&) = delete;
        AnswerList& operator=(const AnswerList&) = delete;
        // Appends every answer of the attempt, in the record's name order.
        void addFrom(const ConnectIfcData& attempt);
    };

    GatewayAnswerBuilder(IConnectMgrHost& api, AgentIfc& agent, AggAuth& aggAuth, const GatewayFormReader& forms);
    GatewayAnswerBuilder(const GatewayAnswerBuilder&) = delete;
    GatewayAnswerBuilder& operator=(const GatewayAnswerBuilder&) = delete;

    // Puts the prompt set's answers into the record. localRequest: the answer the client
    // takes itself (CA enrollment, certificate password), or null.
    void fillAnswer(ConnectIfcData& attempt, ConnectPromptInfo& prompt, LocalRequest* localRequest);
    // Whether the answers pass the form's rules and fit a document; the user is told why not.
    bool answersValid(const std::list<std::pair<std::string, std::string>>& answers);
    // The auth-reply document of the answers; on failure (an answer no document can carry)
    // the status, with the document left empty.
    long authReplyDocument(const std::list<std::pair<std::string, std::string>>& answers, std::string& document);
    // The user text and code of an error the application reported for its answer.
    static void responseErrorInfo(UserResponseError error, std::string& message, int& code);

private:
    struct QueryAnswer;
    void addQueryAnswer(QueryAnswer& query, const std::string& name, const std::string& value,
                        LocalRequest* localRequest, ConnectIfcData& attempt);
    static void appendQueryToLocation(ConnectIfcData& attempt, const QueryAnswer& query);
    void takeProxyAnswer(ConnectIfcData& attempt, ConnectPromptInfo& prompt);
    void addHiddenFields(ConnectIfcData& attempt);
    // Hands a certificate-password answer to the certificate it unlocks.
    static void setCertificatePin(CertObj* cert, const std::string& pin);

    IConnectMgrHost& m_api;
    AgentIfc& m_agent;
    AggAuth& m_aggAuth;
    const GatewayFormReader& m_forms;
};
