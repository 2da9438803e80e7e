// A minimal application of the installed VPN client API: derives from ClientIfc with every
// callback it must implement, builds the object and asks for the profile hosts. Exits 0 when
// it ran; it needs no VPN agent.
#include <vpnapi/ClientIfc.h>

#include <cstdio>

namespace {

class ConsumerClient : public ClientIfc
{
protected:
    void StatsCB(VPNStats&) override {}
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        std::printf("state %d: %s\n", static_cast<int>(state), text.c_str());
    }
    void BannerCB(const std::string&) override { setBannerResponse(true); }
    void NoticeCB(const std::string& text, MessageType, bool sensitive) override
    {
        std::printf("notice: %s\n", sensitive ? "****" : text.c_str());
    }
    void ServiceReadyCB() override {}
    void UserPromptCB(ConnectPromptInfo&) override {}
    void CertBlockedCB(const std::string&) override { setCertBlockedResponse(false); }
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override
    {
        setCertWarningResponse(false, false);
    }
};

}  // namespace

int main()
{
    ConsumerClient client;
    std::printf("%zu profile hosts\n", client.getHostNames().size());
    return 0;
}
