// Fuzz target: a gateway reply read by the aggregate-auth dialogue, every query of the
// parsed reply, the form flattened, and the documents written afterwards, which must stay
// well formed (they are parsed back).
#include "gateway/AggAuth.h"
#include "gateway/XmlAggAuthMgr.h"
#include "gateway/XmlIfcMgr.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// A document the client writes must always parse back with a config-auth root.
void checkWritten(const std::string& document)
{
    long rc = -1;
    XmlAggAuthMgr back(rc, document, false);
    if (rc != 0 || back.m_root == nullptr || back.m_root->m_name != "config-auth") {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    AggAuth aggAuth;
    XmlAggAuthMgr reply;
    (void)aggAuth.processXML(text, reply, (size & 1) != 0);
    (void)reply.getDocType();
    (void)reply.getAggAuthVersion();
    (void)reply.isCertRequired();
    (void)reply.getMultiCertStore();
    (void)reply.getMultiCertHashAlgorithm();
    (void)reply.isSCEPEnabled();
    (void)reply.getCSPort();
    (void)reply.isVantlookRequired();
    (void)reply.getSessionToken();
    (void)reply.getCustomPart();
    if (const XmlHierarchicalElement* auth = reply.getAuthPart()) {
        XmlIfcMgr flat;
        ElemToFlatList(*auth, flat);
    }
    (void)aggAuth.getConfigStr();

    // The reply's own names and texts flow back as answers and in the echoed opaque block.
    AggAuthCredentialList answers;
    if (reply.m_root) {
        for (const auto& child : reply.m_root->m_children) {
            answers.emplace_back(child->m_name, child->m_value);
            answers.emplace_back(child->getAttribute("name"), child->getAttribute("value"));
        }
    }
    answers.emplace_back("username", text);
    std::string out;
    aggAuth.CreateAuthReplyXML(answers, out, nullptr);
    checkWritten(out);
    checkWritten(aggAuth.CreateAuthPollXML(text, text, text, answers));
    checkWritten(aggAuth.CreateInitXML(reply.getAggAuthVersion()));
    checkWritten(aggAuth.CreateLogoutXML(text));
    return 0;
}
