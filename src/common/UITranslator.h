// Translation of the fixed English user-interface texts that the library shares with the
// graphical client. An instance is created where a text is needed; any thread.
#pragma once

#include <string>

class UITranslator
{
public:
    UITranslator() = default;
    ~UITranslator() = default;

    // The translation of text through MsgCatalog; also kept as the last result.
    std::string translate(const std::string& text);

    static const std::string Connect;
    static const std::string NotAvailable;
    static const std::string ErrorSavingPreferences;
    static const std::string SessionDisconnectNone;
    static const std::string None;
    static const std::string ClientNameVersion;

private:
    std::string m_result;
};
