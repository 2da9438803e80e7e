// The form builder: turns the gateway's authentication form into the prompt set for the
// application. Connect thread.
// Placeholder bodies: each refuses or does nothing until this file is written.
#include "connect/ConnectMgr.h"

#include "connect/IConnectMgrHost.h"


const std::string ConnectMgr::EmptyString;
const std::string ConnectMgr::NameTag = "name";

bool ConnectMgr::setPromptAttributes(XmlIfcMgr&, ConnectPromptInfo&)
{
    return false;
}

std::string ConnectMgr::translateElement(XmlElement*, MsgWithArg&)
{
    return {};
}

std::string ConnectMgr::translateElement(XmlElement*)
{
    return {};
}

std::string& ConnectMgr::getAttribute(NVAttributes&, XmlElement*, std::string& out, const std::string&)
{
    out.clear();
    return out;
}

std::string& ConnectMgr::getNameAttribute(NVAttributes& attrs, XmlElement* element, std::string& out)
{
    return getAttribute(attrs, element, out, NameTag);
}

std::string& ConnectMgr::getLabelAttribute(NVAttributes&, XmlElement*, std::string& out)
{
    out.clear();
    return out;
}

long ConnectMgr::getHashAlgorithmType(const std::string&, eHashAlg&)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::processXml(XmlIfcMgr&, const std::string&)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}
