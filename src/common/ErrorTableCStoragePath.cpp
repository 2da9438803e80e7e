// Names of the storage-path component's status codes.
#include "common/ErrorTableCStoragePath.h"

#include "common/ErrorTables.h"

// Lists one name per status code, with its position as the code's low 16 bits; the header's bound
// of 15 makes a missing or extra row a compile error.
const char* errorTableCStoragePath[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(CSTORAGEPATH)
    "CSTORAGEPATH_ERROR_NO_INSTANCE",
    "CSTORAGEPATH_ERROR_GETTEMPPATH_FAILED",
    "CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG",
    "CSTORAGEPATH_ERROR_NO_HOME_DIRECTORY:No home directory is known for the user.",
    "CSTORAGEPATH_ERROR_UNKNOWN",
};

const unsigned int errorTableCStoragePathCount =
    sizeof(errorTableCStoragePath) / sizeof(errorTableCStoragePath[0]);
