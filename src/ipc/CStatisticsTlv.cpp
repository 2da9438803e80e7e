// Statistics message. See CStatisticsTlv.h.
#include "ipc/CStatisticsTlv.h"

#include "common/CAppLog.h"
#include "ipc/CExtensibleStats.h"

// Ties the literal in the header, where CExtensibleStats is only declared, to the real record
// layout. GetStatisticsInfo sizes its stack buffer by it, so a full set of counters must fit.
static_assert(CStatisticsTlv::MAX_STATISTICS_LENGTH ==
              CExtensibleStats::MAX_STATS * CExtensibleStats::RECORD_SIZE);

CStatisticsTlv::CStatisticsTlv(long& result)
    : CIPCTLV(result, IPC_MESSAGE_ID_STATISTICS, IPC_MESSAGE_TYPE_SESSION_DATA, nullptr)
{
}

CStatisticsTlv::CStatisticsTlv(long& result, const CIpcMessage& message)
    : CIPCTLV(result, message, nullptr)
{
    // A failure of the base class keeps its own code.
    if (result != 0) return;
    if (GetMessageId() != IPC_MESSAGE_ID_STATISTICS ||
        GetMessageType() != IPC_MESSAGE_TYPE_SESSION_DATA)
        result = TLV_ERROR_BAD_PARAMETER;
}

long CStatisticsTlv::SetStatisticsInfo(CExtensibleStats& stats)
{
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    long rc = stats.GetSerialized(data, length);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CExtensibleStats::Serialize", rc);
        return rc;
    }
    // Without this check the cast to 16 bits below would turn a length of 65536 into 0.
    if (length > 0xFFFF) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    rc = AddAttribute(ATTR_STATISTICS, static_cast<unsigned short>(length), data, false);
    return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc;
}

long CStatisticsTlv::GetStatisticsInfo(CExtensibleStats& stats) const
{
    unsigned char buffer[MAX_STATISTICS_LENGTH];
    // Goes in as the capacity and comes back as the size of the value, so DeSerialize sees just
    // the bytes that were copied.
    unsigned int length = sizeof buffer;
    long rc = GetInfoByType(ATTR_STATISTICS, buffer, length, 0);
    // Leaving here keeps DeSerialize away from a buffer that was not filled.
    if (rc != 0) return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc;
    rc = stats.DeSerialize(buffer, length);
    if (rc != 0) CAPPLOG_RETURN_CODE('E', "CExtensibleStatistics::DeSerialize", rc);
    return rc;
}
