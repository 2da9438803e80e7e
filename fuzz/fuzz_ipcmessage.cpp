// Fuzz target for the agent-link reader: framing of a 26-byte header and its message, the
// attribute list of the body, the message base's typed readers and the link-control
// message readers. A body that parses must serialise back to exactly the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/CAcknowledge.h"
#include "ipc/CCertificateInfoTlv.h"
#include "ipc/CIpcClosingTlv.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CKeyExchangeTLV.h"
#include "ipc/CMessageTypeBitmapTlv.h"

namespace {

// Fetches the attributes in two ways: by position through GetNextAttribute, then by type and
// occurrence through the typed getters. The values are dropped, because the calls are made only to
// run the readers over whatever the input holds.
void readEveryAttribute(const CIPCTLV& m)
{
    const unsigned int count = m.GetAttributeCount();
    unsigned int index = 0;
    unsigned char buffer[65535];
    // Nothing in the loop body advances index. It is handed to GetNextAttribute, so the walk ends
    // when that call has moved it up to count or returns non-zero.
    while (index < count) {
        // length is reset to the full buffer on each pass because the call may change it. The
        // buffer is 65535 bytes, the most an unsigned short can hold; one byte more would turn the
        // capacity into 0.
        unsigned short type = 0, value = 0, length = sizeof buffer;
        bool isInline = false;
        long rc = m.GetNextAttribute(index, type, isInline, value, length, buffer);
        if (rc != 0) break;
    }
    for (unsigned int type = 0; type < 4; ++type) {
        const unsigned int n = m.GetTypeCount(type);
        for (unsigned int i = 0; i < n; ++i) {
            std::string s;
            std::vector<unsigned char> v;
            std::wstring w;
            m.getStringValue(type, s, i);
            m.getStringValue(type, w, i);
            m.getVectorValue(static_cast<unsigned short>(type), v, i);
        }
    }
}

void checkRoundTrip(const unsigned char* body, unsigned int length)
{
    CTLV list;
    if (list.SetTLV(body, length) != 0) {
        if (list.GetAttributeCount() != 0) std::abort();  // a failed parse leaves nothing
        return;
    }
    // The output buffer is exactly as long as the input, and written goes in as its capacity and
    // must come back as the size used. For an empty body memcmp is skipped, since out.data() may
    // then be null.
    std::vector<unsigned char> out(length);
    unsigned int written = length;
    if (list.GetTLV(out.data(), written) != 0 || written != length ||
        (length && std::memcmp(out.data(), body, length) != 0))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x20000) return 0;
    const unsigned int length = static_cast<unsigned int>(size);
    // An empty input may arrive with a null pointer, so the list is given the address of an empty
    // literal instead.
    checkRoundTrip(data ? data : reinterpret_cast<const uint8_t*>(""), length);

    CIpcMessage* raw = nullptr;
    unsigned int consumed = 0;
    if (CIpcMessage::parseIpcMessage(raw, data, length, consumed) != 0) return 0;
    CIpcMessagePtr msg(raw);
    // Bytes after the message are allowed, so consumed may be less than length, but it must equal
    // the block size the message itself reports.
    if (consumed > length || msg->getBlockSize() != consumed) std::abort();

    CIpcMessage* copy = nullptr;
    if (msg->copyIpcMessage(copy) == 0) copy->destroyIpcMessage();

    long rc = 0;
    CIPCTLV base(rc, *msg, nullptr);
    if (rc == 0) readEveryAttribute(base);

    // Each reader is tried on the same message whatever kind it is. rc is tested straight after
    // each constructor, so one reader refusing the body does not keep the next from running.
    CMessageTypeBitmapTlv bitmap(rc, *msg);
    if (rc == 0) {
        unsigned int u = 0;
        bool b = false;
        int pid = 0;
        std::string s;
        bitmap.GetMessageTypeBitmap(u);
        bitmap.GetApplicationName(s);
        bitmap.GetNotificationFlag(b);
        bitmap.GetPID(pid);
        bitmap.GetActiveClientPolicy(u);
        bitmap.GetNumSameAppRegistration(u);
        bitmap.GetToken(s);
    }
    CIpcClosingTlv closing(rc, *msg);
    if (rc == 0) {
        int status = 0;
        closing.GetExitStatus(status);
    }
    CKeyExchangeTLV keys(rc, *msg);
    if (rc == 0) {
        unsigned char buf[512];
        unsigned char* p = buf;
        unsigned int len = sizeof buf;
        keys.GetPublicKey(p, len);
        // The first getter may have changed len, so the full capacity is restored before the
        // buffer is used again.
        len = sizeof buf;
        keys.GetEncryptedKey(p, len);
        VPN_TUNNEL_SCOPE scope;
        keys.GetVpnTunnelScope(scope);
    }
    CAcknowledge ack(rc, *msg, msg->getId());
    if (rc == 0) {
        int v = 0;
        unsigned int e = 0;
        ack.getAckValue(v);
        ack.getSystemErrorValue(e);
    }
    if (msg->getPayloadLength() > 0) {
        CCertificateInfoTlv record;
        std::vector<unsigned char> body(msg->getPayload(),
                                        msg->getPayload() + msg->getPayloadLength());
        if (record.Deserialize(body) == 0) {
            std::string s;
            unsigned int store = 0;
            bool b = false;
            record.GetThumbprint(s);
            record.GetCertStore(store);
            record.GetFromSmartcard(b);
            record.IsSmartcardInfoPopulated();
        }
    }
    return 0;
}
