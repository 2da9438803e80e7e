// User message (id 5, type 3): a text of the agent for the user, either as parts shown one
// after the other (count, then text/translate-flag pairs) or as one text with arguments
// that fill its placeholders in order. Read on the IPC thread, which turns it into a
// notice of the kind its type says.
#pragma once

#include <cstdint>
#include <string>

#include "ipc/CIPCTLV.h"

enum USER_MESSAGE_TYPE : uint32_t {
    USER_MESSAGE_TYPE_ERROR = 1,
    USER_MESSAGE_TYPE_WARNING = 2,
    USER_MESSAGE_TYPE_INFO = 3,
    USER_MESSAGE_TYPE_STATUS = 4,
    USER_MESSAGE_TYPE_CONNECT_ERROR = 5,
    USER_MESSAGE_TYPE_IGNORED = 6,
    USER_MESSAGE_TYPE_TERMINATE_ERROR = 7,
    USER_MESSAGE_TYPE_ALERT = 8,
    USER_MESSAGE_TYPE_EPHEMERAL_ALERT = 9,
};

class CUserMessageTlv : public CIPCTLV
{
public:
    enum Attribute : unsigned short {
        ATTR_MESSAGE_TYPE = 1,
        ATTR_MESSAGE_TEXT = 2,
        ATTR_MESSAGE_ARG = 3,
        ATTR_ARGUMENT_COUNT = 4,
        ATTR_MESSAGE_PART = 5,
        ATTR_TRANSLATE_FLAG = 6,
        ATTR_MESSAGE_COUNT = 7,
    };

    // A type outside 1 to 9 gives TLV_ERROR_BAD_PARAMETER; otherwise the type is added.
    CUserMessageTlv(long& result, USER_MESSAGE_TYPE type);
    // Reading: id 5 and masked type 3, else TLV_ERROR_BAD_PARAMETER.
    CUserMessageTlv(long& result, const CIpcMessage& message);
    ~CUserMessageTlv() override = default;

    // The value read, whatever it is; the caller decides what an unknown type means.
    long getMessageType(USER_MESSAGE_TYPE& type) const;

    // Single-text form.
    long setMessageText(const std::string& text);
    long getMessageText(std::string& text) const;
    long addMessageArg(const std::string& argument);
    // The argument of occurrence index (from 0).
    long getMessageArg(unsigned int index, std::string& argument) const;
    long setArgumentCount(unsigned short count);
    long getArgumentCount(unsigned short& count) const;

    // Part form: the text, then its translate flag.
    long AddMessage(const std::string& text, bool translate);
    // The part of occurrence index; the flag is true for any value but 0.
    long GetMessage(unsigned int index, std::string& text, bool& translate) const;
    long SetMessageCount(unsigned short count);
    long GetMessageCount(unsigned short& count) const;
};
