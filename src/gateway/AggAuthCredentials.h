// Local checks of a password-change or new-PIN answer against the rules the gateway put
// into its form, so a mismatch or a bad PIN is reported before another round trip, and the
// masking of session tokens in documents written to the log. AggAuth answers its
// verifyCredentials and Mask through these. Static functions without state: any thread.
#pragma once

#include "common/SecureString.h"
#include "common/StatusCodes.h"

#include <map>
#include <string>

constexpr long AGGAUTH_ERROR_PASSWORDS_DONT_MATCH = VPN_STATUS(0x5B, 0x0F);
constexpr long AGGAUTH_ERROR_PASSWORD_TOO_SHORT = VPN_STATUS(0x5B, 0x10);
constexpr long AGGAUTH_ERROR_PINS_DONT_MATCH = VPN_STATUS(0x5B, 0x11);
constexpr long AGGAUTH_ERROR_PIN_TOO_SHORT = VPN_STATUS(0x5B, 0x12);
constexpr long AGGAUTH_ERROR_PIN_TOO_LONG = VPN_STATUS(0x5B, 0x13);
constexpr long AGGAUTH_ERROR_PIN_INVALID_CHARACTERS = VPN_STATUS(0x5B, 0x14);
// An answer holds what an XML document cannot carry (a NUL or another control character,
// bytes that are not UTF-8): it is refused rather than sent altered or empty.
constexpr long AGGAUTH_ERROR_ANSWER_NOT_XML = VPN_STATUS(0x5B, 0x16);

class AggAuthCredentials
{
public:
    using AnswerMap = std::map<std::string, SecureString<std::string>>;

    // authId: the id attribute of the form's auth element. answers: any sequence of
    // (name, value) pairs of texts; a name given twice counts with its last value, an
    // absent one as empty. AGGAUTH_ERROR_ANSWER_NOT_XML when any value cannot be written
    // into a document; otherwise 0 when the answers pass or the form has no rules, else an
    // AGGAUTH_ERROR_... code. Answer values are never logged.
    template <class Answers>
    static long verifyCredentials(const std::string& authId, const Answers& answers)
    {
        AnswerMap last;
        for (const auto& answer : answers) {
            if (!answerFitsDocument(answer.first, answer.second)) {
                return AGGAUTH_ERROR_ANSWER_NOT_XML;
            }
            last.insert_or_assign(std::string(answer.first), SecureString<std::string>(answer.second));
        }
        return verifyAnswers(authId, last);
    }
    static long verifyAnswers(const std::string& authId, const AnswerMap& answers);
    // Whether an answer's value can be the text of an XML element; a refusal is logged
    // with the answer's name, never its value.
    static bool answerFitsDocument(const std::string& name, const std::string& value);

    // A copy of the document with the text of the first session-token and the first
    // session-id element replaced by "****".
    static std::string Mask(const std::string& text);
};
