// See LocalRequest.h.
#include "connect/LocalRequest.h"

LocalRequest::LocalRequest(RequestType type) : m_type(type) {}

// The members wipe what they held.
LocalRequest::~LocalRequest() = default;
