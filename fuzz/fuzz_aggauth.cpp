// Fuzz target: a gateway reply read by the aggregate-auth dialogue, every query of the
// parsed reply, the form flattened, and the documents written afterwards, which must stay
// well formed (they are parsed back).
#include "gateway/AggAuth.h"
#include "gateway/XmlAggAuthMgr.h"
#include "gateway/XmlIfcMgr.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

    // The connection manager's form: the reply shared with the dialogue must leave the
    // same saved state and parsed reply as the copying form.
    AggAuth sharing;
    std::shared_ptr<const XmlAggAuthMgr> shared;
    (void)sharing.processXML(text, shared, (size & 1) != 0);
    if (shared == nullptr || sharing.getSavedAuthPart() != aggAuth.getSavedAuthPart() ||
        sharing.getSavedOpaque() != aggAuth.getSavedOpaque() ||
        (shared->m_root == nullptr) != (reply.m_root == nullptr) ||
        (reply.m_root != nullptr && *shared->m_root != *reply.m_root)) {
        __builtin_trap();
    }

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
    // An answer that no document can carry (bytes that are not UTF-8, control characters)
    // is refused with the text left empty; whatever is written must parse back.
    if (aggAuth.CreateAuthReplyXML(answers, out, nullptr) == 0) {
        checkWritten(out);
    } else if (!out.empty()) {
        __builtin_trap();
    }
    checkWritten(aggAuth.CreateAuthPollXML(text, text, text, answers));
    checkWritten(aggAuth.CreateInitXML(reply.getAggAuthVersion()));
    checkWritten(aggAuth.CreateLogoutXML(text));
    return 0;
}
