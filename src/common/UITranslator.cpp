// User-interface texts and their translation.
#include "common/UITranslator.h"

#include "common/MsgCatalog.h"

// Defines the fixed English texts and translates any text through the message catalogue, keeping
// the last result in the object. The constants are built during static initialisation, so static
// initialisers in other source files cannot rely on them.
const std::string UITranslator::Connect = "Connect";
const std::string UITranslator::NotAvailable = "Not Available";
const std::string UITranslator::ErrorSavingPreferences =
    "Error saving preferences. Please retry, or restart Vexlo Morrowline.";
const std::string UITranslator::SessionDisconnectNone = "None";
const std::string UITranslator::None = "None";
const std::string UITranslator::ClientNameVersion = "Vexlo Morrowline Version ";

std::string UITranslator::translate(const std::string& text)
{
    m_result = MsgCatalog::translate(text.c_str());
    return m_result;
}
