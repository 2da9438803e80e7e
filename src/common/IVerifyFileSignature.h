// The check of a file's signature that runs before the library starts a program it got
// from the gateway or the installation. The process launcher calls it; the verifiers
// themselves live with the certificates and are installed into the launcher by the
// connection manager. A verifier keeps no state between calls.
//
// The launcher opens the file once and hands the verifier the path /proc/self/fd/<n> of
// that descriptor, so the bytes checked are those of the file that then runs, whatever
// happens to the original path meanwhile.
#pragma once

#include <cstddef>
#include <vector>

class IVerifyFileSignature
{
public:
    // Files signed before this moment (2012-05-22 04:00:00 UTC) are refused.
    static constexpr unsigned long long DEFAULT_KILL_DATE = 1337659200ULL;

    virtual ~IVerifyFileSignature() = default;

    // 0 when path carries a valid signature made at or after killDate by expectedSigner
    // (null: any signer), naming originalName (null: not checked); fileVersion must be
    // null (no version check here: any version given fails). Otherwise a status.
    virtual long IsValid(const char* path, const char* expectedSigner, unsigned long long killDate,
                         const char* originalName, const char* fileVersion) = 0;
    // The same for a list of acceptable signers, tried in order; an empty list checks
    // without a signer name.
    virtual long IsValid(const char* path, std::vector<const char*> expectedSigners,
                         unsigned long long killDate, const char* originalName,
                         const char* fileVersion) = 0;
    // The signing time of path, seconds since 1970.
    virtual long GetTimestamp(const char* path, unsigned long long& time) = 0;

    // The check of code that is about to run: as the list form of IsValid, and on success
    // content receives the bytes the signature covers as they were read for the check (the
    // signed part of a file that carries its own signature block, the whole file for a
    // detached signature). Running those bytes, never the file again, leaves nothing to a
    // later writer of the file, and nothing unsigned after the signed part. This form reads
    // the file once into a sealed memory file and checks that; verifiers that read the
    // file themselves answer from their own read.
    virtual long IsValidContent(const char* path, std::vector<const char*> expectedSigners,
                                unsigned long long killDate, const char* originalName, const char* fileVersion,
                                std::vector<unsigned char>& content);

    // Largest file a check reads (as the signed-file reader allows).
    static constexpr size_t MAX_CHECKED_FILE_SIZE = 0x6400000;
};
