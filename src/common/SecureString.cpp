// The two instantiations of the secret holder; see SecureString.h.
#include "common/SecureString.h"

template class SecureString<std::string>;
template class SecureString<std::wstring>;

static_assert(sizeof(SecureString<std::string>) == sizeof(std::string));
static_assert(sizeof(SecureString<std::wstring>) == sizeof(std::wstring));
