// Preference update message. See CPreferenceUpdateTlv.h.
#include "ipc/CPreferenceUpdateTlv.h"

#include "common/CAppLog.h"

// Builds and reads a message in which each setting travels as two separate attributes, an id and a
// value, tied together only by occurrence number. The ordinary and automatic preference methods
// each pick their own two attribute types and share addPair and getPair; the counts and the
// profile name are single attributes. The counts are written as given and are not compared with
// the pairs added, so a sender keeps them equal to its number of add calls.
CPreferenceUpdateTlv::CPreferenceUpdateTlv(long& result, IIpcResponseCB* responseCookie)
    : CIPCTLV(result, IPC_MESSAGE_ID_PREFERENCE_UPDATE, IPC_MESSAGE_TYPE_AGENT_SETTINGS,
              responseCookie, nullptr)
{
}

CPreferenceUpdateTlv::CPreferenceUpdateTlv(long& result, const CIpcMessage& message)
    : CIPCTLV(result, message, nullptr)
{
    // A failure from the base is kept as the result; the id and type are looked at only after the
    // base has accepted the message.
    if (result != 0) return;
    if (GetMessageId() != IPC_MESSAGE_ID_PREFERENCE_UPDATE ||
        GetMessageType() != IPC_MESSAGE_TYPE_AGENT_SETTINGS)
        result = TLV_ERROR_BAD_PARAMETER;
}

long CPreferenceUpdateTlv::setPreferenceCount(unsigned int count)
{
    return addNumericValue<unsigned int>(ATTR_PREFERENCE_COUNT, count);
}

long CPreferenceUpdateTlv::getPreferenceCount(unsigned int& count) const
{
    return getNumericValue(ATTR_PREFERENCE_COUNT, count);
}

// The position of a pair is implied by call order: after adding ids 5 and 9 with one idType, index
// 1 yields 9 and its value.
long CPreferenceUpdateTlv::addPair(unsigned short idType, int id, unsigned short valueType,
                                   const std::string& value)
{
    // Checked first: an id added without its value would pair every later id with the
    // value before it.
    if (value.size() >= 0xFFFF) {
        // The longest value accepted is 65534 bytes; 65535 already ends here.
        CAPPLOG_RETURN_CODE('E', "CIPCTLV::AddAttribute", TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    long rc = addNumericValue<int>(idType, id);
    if (rc == 0) rc = addStringValue(valueType, value);
    if (rc != 0) CAPPLOG_RETURN_CODE('E', "CIPCTLV::AddAttribute", rc);
    return rc;
}

// Reads both attributes at the same index, which is what rejoins a pair. The value is emptied
// first, so a missing id leaves no text from an earlier call.
long CPreferenceUpdateTlv::getPair(unsigned short idType, unsigned short valueType,
                                   unsigned int index, int& id, std::string& value) const
{
    value.clear();
    long rc = getNumericValue(idType, id, index);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIPCTLV::GetInfoByType", rc);
        return rc;
    }
    rc = getStringValue(valueType, value, index);
    if (rc != 0) CAPPLOG_RETURN_CODE('E', "CIPCTLV::getStringValue", rc);
    return rc;
}

long CPreferenceUpdateTlv::addPreferenceSetting(PreferenceId id, const std::string& value)
{
    return addPair(ATTR_PREFERENCE_ID, id, ATTR_PREFERENCE_VALUE, value);
}

long CPreferenceUpdateTlv::getPreferenceSetting(unsigned int index, PreferenceId& id,
                                                std::string& value) const
{
    int raw = 0;
    long rc = getPair(ATTR_PREFERENCE_ID, ATTR_PREFERENCE_VALUE, index, raw, value);
    // The caller's id changes only when both halves were read. The cast does no range check, so a
    // number outside the enumeration reaches the caller.
    if (rc == 0) id = static_cast<PreferenceId>(raw);
    return rc;
}

long CPreferenceUpdateTlv::setAutoPreferenceCount(unsigned int count)
{
    return addNumericValue<unsigned int>(ATTR_AUTO_PREFERENCE_COUNT, count);
}

long CPreferenceUpdateTlv::getAutoPreferenceCount(unsigned int& count) const
{
    return getNumericValue(ATTR_AUTO_PREFERENCE_COUNT, count);
}

// These pairs have their own attribute types, so their numbering is separate: the first automatic
// preference is index 0 however many ordinary ones came before.
long CPreferenceUpdateTlv::addAutoPreferenceSetting(AutoPreferenceId id, const std::string& value)
{
    return addPair(ATTR_AUTO_PREFERENCE_ID, id, ATTR_AUTO_PREFERENCE_VALUE, value);
}

long CPreferenceUpdateTlv::getAutoPreferenceSetting(unsigned int index, AutoPreferenceId& id,
                                                    std::string& value) const
{
    int raw = 0;
    long rc = getPair(ATTR_AUTO_PREFERENCE_ID, ATTR_AUTO_PREFERENCE_VALUE, index, raw, value);
    if (rc == 0) id = static_cast<AutoPreferenceId>(raw);
    return rc;
}

long CPreferenceUpdateTlv::SetProfileName(const std::string& name)
{
    return addStringValue(ATTR_PROFILE_NAME, name);
}

long CPreferenceUpdateTlv::GetProfileName(std::string& name) const
{
    return getStringValue(ATTR_PROFILE_NAME, name, 0);
}
