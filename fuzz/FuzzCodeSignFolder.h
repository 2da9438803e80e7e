// Shared by the file-signature fuzz targets: a code-signing CA folder in a private
// temporary folder whose one anchor is the certificate (DER) the input names, written as
// PEM for each input (an empty file when it is none).
#pragma once

#include "FuzzTempFolder.h"
#include "platform/OpenSSLPtr.h"

#include <fstream>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

inline const std::string& fuzzCodeSignRoot()
{
    static const std::string root = fuzzMakeTempFolder("codesign");
    return root;
}

// The CA folder, its anchor replaced by caDer.
inline std::string fuzzCodeSignFolder(std::string_view caDer)
{
    const std::string folder = fuzzCodeSignRoot() + "/ca";
    ::mkdir(folder.c_str(), 0755);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(caDer.data());
    const X509Ptr ca(caDer.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(caDer.size())));
    std::string pem;
    const BioPtr bio(BIO_new(BIO_s_mem()));
    char* text = nullptr;
    if (ca && bio && PEM_write_bio_X509(bio.get(), ca.get()) == 1) {
        const long length = BIO_get_mem_data(bio.get(), &text);
        if (length > 0) pem.assign(text, static_cast<size_t>(length));
    }
    const std::string file = folder + "/anchor.pem";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << pem;
    ::chmod(file.c_str(), 0644);
    return folder;
}

// Writes bytes to a file of the work folder; its path.
inline std::string fuzzCodeSignFile(const std::string& name, std::string_view bytes)
{
    const std::string path = fuzzCodeSignRoot() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}
