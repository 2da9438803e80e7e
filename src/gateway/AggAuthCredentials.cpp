// Checks of new passwords and PINs before they are posted, and masking for the log.
#include "gateway/AggAuthCredentials.h"

#include "common/CAppLog.h"
#include "gateway/XmlAggAuthWriter.h"

#include <cctype>
#include <string_view>
#include <cstdint>
#include <cstdlib>

namespace {

// Returns a reference into the map, or to one shared empty answer when the name is absent, so the
// checks below cannot tell a missing field from an empty one. The reference holds only while the
// caller's map keeps that entry.
const SecureString<std::string>& credAnswerOf(const AggAuthCredentials::AnswerMap& answers, const char* name)
{
    // Static because a reference to it is returned; an ordinary local would be gone by then.
    static const SecureString<std::string> empty;
    auto it = answers.find(name);
    return it == answers.end() ? empty : it->second;
}

// A decimal limit as the gateway wrote it, read like atoi and compared unsigned, so a
// negative limit is a very large one.
uint32_t credLimit(const SecureString<std::string>& text)
{
    // Parsing stops at the first character that is not a digit, and empty or non-numeric text
    // gives 0.
    return static_cast<uint32_t>(std::atoi(text.c_str()));
}

bool credSameAnswer(const SecureString<std::string>& a, const SecureString<std::string>& b)
{
    // Views built with an explicit length compare every byte, where a C string comparison would
    // stop at a NUL.
    const std::string_view left(a.c_str(), a.length());
    const std::string_view right(b.c_str(), b.length());
    return left == right;
}

// With expiring false, two empty entries still match each other, so only password_min can refuse
// them.
long credVerifyNewPassword(const AggAuthCredentials::AnswerMap& answers, bool expiring)
{
    const auto& password = credAnswerOf(answers, "new_password");
    const auto& verify = credAnswerOf(answers, "verify_password");
    const auto& minimum = credAnswerOf(answers, "password_min");
    if (expiring && password.length() == 0 && verify.length() == 0) {
        return 0;  // the user keeps the expiring password
    }
    if (!credSameAnswer(password, verify)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Passwords do not match.");
        return AGGAUTH_ERROR_PASSWORDS_DONT_MATCH;
    }
    // With password_min "8", 7 bytes are refused and 8 pass. The length is in bytes, so a
    // non-ASCII UTF-8 character counts more than once.
    if (minimum.length() != 0 && password.length() < credLimit(minimum)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The new password is too short");
        return AGGAUTH_ERROR_PASSWORD_TOO_SHORT;
    }
    return 0;
}

// The first failing check decides the code: mismatch, then length, then characters.
long credVerifyNewPin(const AggAuthCredentials::AnswerMap& answers)
{
    const auto& pin = credAnswerOf(answers, "pin");
    const auto& verify = credAnswerOf(answers, "verify_pin");
    const auto& minimum = credAnswerOf(answers, "pin_min");
    const auto& maximum = credAnswerOf(answers, "pin_max");
    const auto& type = credAnswerOf(answers, "pin_type");
    if (!credSameAnswer(pin, verify)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Pins do not match.");
        return AGGAUTH_ERROR_PINS_DONT_MATCH;
    }
    // Needs no test for an absent minimum: it reads as 0, and no length is below that. An absent
    // maximum read as 0 would refuse every non-empty pin.
    if (pin.length() < credLimit(minimum)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The new pin is too short");
        return AGGAUTH_ERROR_PIN_TOO_SHORT;
    }
    // A form without a maximum sets no upper limit.
    if (maximum.length() != 0 && pin.length() > credLimit(maximum)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The new pin is too long");
        return AGGAUTH_ERROR_PIN_TOO_LONG;
    }
    // An absent or non-numeric pin_type gives 0, the digits-only rule. Values other than 0 and 1
    // put no limit on the characters.
    const int pinType = std::atoi(type.c_str());
    const std::string_view text(pin.c_str(), pin.length());
    if (pinType == 0) {
        for (unsigned char c : text) {
            if (c < '0' || c > '9') {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The pin can contain digits only.");
                return AGGAUTH_ERROR_PIN_INVALID_CHARACTERS;
            }
        }
    } else if (pinType == 1) {
        // The unsigned type matters: isalnum is undefined for negative values other than EOF,
        // which bytes above 127 could become as plain char.
        for (unsigned char c : text) {
            if (std::isalnum(c) == 0) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The pin can contain only digits and letters.");
                return AGGAUTH_ERROR_PIN_INVALID_CHARACTERS;
            }
        }
    }
    return 0;
}

// For "<session-id>42</session-id>" the tag opens at 0, content starts at 0 + 10 + 2 = 12 and ends
// at 14, giving "<session-id>****</session-id>".
void credMaskElement(std::string& text, const std::string& name)
{
    const size_t open = text.find("<" + name);
    if (open == std::string::npos) {
        return;
    }
    // Content starts right after a start tag written as "<name>".
    const size_t contentStart = open + name.size() + 2;
    if (contentStart > text.size()) {
        return;
    }
    const size_t close = text.find("</" + name, contentStart);
    if (close == std::string::npos) {
        return;
    }
    // The replacement has a fixed width, so the log does not show how long the value was.
    text.replace(contentStart, close - contentStart, "****");
}

}  // namespace

bool AggAuthCredentials::answerFitsDocument(const std::string& name, const std::string& value)
{
    if (KVNSaxWriter::IsXmlText(value)) {
        return true;
    }
    // The name came from the gateway's form: only a well-formed one is logged.
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "AggAuthCredentials::answerFitsDocument",
                          AGGAUTH_ERROR_ANSWER_NOT_XML, "the answer '%s' holds characters XML cannot carry",
                          XmlAggAuthWriter::isXmlName(name) ? name.c_str() : "?");
    return false;
}

// Expects one entry per name, as verifyCredentials builds it after checking that each value fits
// XML; a direct call skips that check.
long AggAuthCredentials::verifyAnswers(const std::string& authId, const AnswerMap& answers)
{
    if (authId == "password_new" || authId == "password_expiring") {
        return credVerifyNewPassword(answers, authId == "password_expiring");
    }
    if (authId == "userpin") {
        return credVerifyNewPin(answers);
    }
    return 0;
}

std::string AggAuthCredentials::Mask(const std::string& text)
{
    std::string masked(text);
    credMaskElement(masked, "session-token");
    credMaskElement(masked, "session-id");
    return masked;
}
