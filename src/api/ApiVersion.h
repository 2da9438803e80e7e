// The version of the API library, as its log entries and statistics reports show it.
#pragma once

constexpr const char* VPNAPI_VERSION = "5.1.0.136";
