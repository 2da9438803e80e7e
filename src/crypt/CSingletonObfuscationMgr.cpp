// Process-wide obfuscation manager (see CSingletonObfuscationMgr.h).
#include "crypt/CSingletonObfuscationMgr.h"

#include <new>

template class CRefCountedSingleton<CSingletonObfuscationMgr, OBFUSCATIONMGR_COMPONENT>;

long CSingletonObfuscationMgr::createSingletonInstance(CSingletonObfuscationMgr*& instance,
                                                       const unsigned char* derKey, unsigned int derLength,
                                                       bool unused)
{
    return createInstance(instance, IfRegistered::REFUSE, "CSingletonObfuscationMgr::CSingletonObfuscationMgr",
                          [&](long& result) -> CSingletonObfuscationMgr* {
                              // Both halves must be present: a pointer with length 0, or a length
                              // with a null pointer, takes the constructor without a peer key.
                              if (derKey != nullptr && derLength != 0) {
                                  return new (std::nothrow) CSingletonObfuscationMgr(result, derKey, derLength, unused);
                              }
                              return new (std::nothrow) CSingletonObfuscationMgr(result, unused);
                          });
}
