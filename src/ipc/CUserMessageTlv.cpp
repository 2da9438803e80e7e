// User message. See CUserMessageTlv.h.
#include "ipc/CUserMessageTlv.h"

#include "common/CAppLog.h"

// Carries a text for the user, with a type that is set at construction, either as one text plus
// arguments or as a row of parts. Arguments and parts are repeated attributes, told apart on
// reading by their occurrence index. The counts are attributes of their own that the sender has to
// set; adding an argument or a part does not update them. The accessors pass on the attribute
// layer's status unchanged, TLV_ERROR_NO_MORE_DATA included.
CUserMessageTlv::CUserMessageTlv(long& result, USER_MESSAGE_TYPE type)
    : CIPCTLV(result, IPC_MESSAGE_ID_USER_MESSAGE, IPC_MESSAGE_TYPE_NOTICE, nullptr)
{
    if (result != 0) return;
    if (type < USER_MESSAGE_TYPE_ERROR || type > USER_MESSAGE_TYPE_EPHEMERAL_ALERT) {
        result = TLV_ERROR_BAD_PARAMETER;
        return;
    }
    // The range check above keeps the value within 1 to 9, so the cut from 32 to 16 bits loses
    // nothing.
    result = AddAttribute(ATTR_MESSAGE_TYPE, static_cast<unsigned short>(type));
    if (result != 0) CAPPLOG_RETURN_CODE('E', "CIPCTLV::AddAttribute", result);
}

CUserMessageTlv::CUserMessageTlv(long& result, const CIpcMessage& message)
    : CIPCTLV(result, message, nullptr)
{
    if (result != 0) return;
    if (GetMessageId() != IPC_MESSAGE_ID_USER_MESSAGE || GetMessageType() != IPC_MESSAGE_TYPE_NOTICE)
        result = TLV_ERROR_BAD_PARAMETER;
}

long CUserMessageTlv::getMessageType(USER_MESSAGE_TYPE& type) const
{
    unsigned short value = 0;
    long rc = GetInfoByType(ATTR_MESSAGE_TYPE, value, 0);
    if (rc == 0) type = static_cast<USER_MESSAGE_TYPE>(value);
    return rc;
}

long CUserMessageTlv::setMessageText(const std::string& text)
{
    return addStringValue(ATTR_MESSAGE_TEXT, text);
}

long CUserMessageTlv::getMessageText(std::string& text) const
{
    return getStringValue(ATTR_MESSAGE_TEXT, text, 0);
}

long CUserMessageTlv::addMessageArg(const std::string& argument)
{
    return addStringValue(ATTR_MESSAGE_ARG, argument);
}

long CUserMessageTlv::getMessageArg(unsigned int index, std::string& argument) const
{
    return getStringValue(ATTR_MESSAGE_ARG, argument, index);
}

long CUserMessageTlv::setArgumentCount(unsigned short count)
{
    // Has to match the number of addMessageArg calls: after two of them the count is 2 and the
    // arguments are at indexes 0 and 1.
    return AddAttribute(ATTR_ARGUMENT_COUNT, count);
}

long CUserMessageTlv::getArgumentCount(unsigned short& count) const
{
    return GetInfoByType(ATTR_ARGUMENT_COUNT, count, 0);
}

long CUserMessageTlv::AddMessage(const std::string& text, bool translate)
{
    long rc = addStringValue(ATTR_MESSAGE_PART, text);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIPCTLV::addStringValue", rc);
        return rc;
    }
    // Text and flag are tied only by position, the nth flag to the nth text, so every part needs
    // both. If this add fails, the text is already in the message, which should then get no
    // further parts.
    rc = AddAttribute(ATTR_TRANSLATE_FLAG, static_cast<unsigned short>(translate ? 1 : 0));
    if (rc != 0) CAPPLOG_RETURN_CODE('E', "CIPCTLV::AddAttribute", rc);
    return rc;
}

long CUserMessageTlv::GetMessage(unsigned int index, std::string& text, bool& translate) const
{
    long rc = getStringValue(ATTR_MESSAGE_PART, text, index);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIPCTLV::getStringValue", rc);
        return rc;
    }
    unsigned short flag = 0;
    // Uses the same index as the text. On failure text has already been written while translate is
    // untouched, so the outputs count only when 0 is returned.
    rc = GetInfoByType(ATTR_TRANSLATE_FLAG, flag, index);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIPCTLV::GetInfoByType", rc);
        return rc;
    }
    translate = flag != 0;
    return 0;
}

long CUserMessageTlv::SetMessageCount(unsigned short count)
{
    return AddAttribute(ATTR_MESSAGE_COUNT, count);
}

long CUserMessageTlv::GetMessageCount(unsigned short& count) const
{
    return GetInfoByType(ATTR_MESSAGE_COUNT, count, 0);
}
