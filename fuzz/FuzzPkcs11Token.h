// Shared by the token-identities fuzz target and its PKCS#11 module (FuzzPkcs11Token.cpp):
// the slots and objects one input describes. The input is cut at separator lines: the first
// part has one line per slot, "<token present 0|1> <initialised 0|1> <label> <serial>"; each
// further part is one object, a line "<slot> <class> <certificate type> <id> <label>" and
// then the object's value (the rest of the part, bytes as they are). A "-" leaves the id or
// the label out and gives a certificate the type X.509 (a certificate object always has a
// type); an id is hex, "." an empty one; the label is the rest of its line.
#pragma once

#include "FuzzSplit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

struct FuzzTokenSlot
{
    bool present = false;
    bool initialized = false;
    std::string label;   // at most 32 bytes, as a token's label field holds
    std::string serial;  // at most 16 bytes
};

struct FuzzTokenObject
{
    unsigned long slot = 0;
    unsigned long objectClass = 0;
    std::optional<unsigned long> certificateType;
    std::optional<std::string> id;
    std::optional<std::string> label;
    std::string value;
};

struct FuzzTokenState
{
    std::vector<FuzzTokenSlot> slots;
    std::vector<FuzzTokenObject> objects;
};

inline std::optional<std::string> fuzzTokenHex(const std::string& text)
{
    if (text == "-") return std::nullopt;
    if (text == ".") return std::string();
    if (text.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned int byte = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &byte) != 1) return std::nullopt;
        bytes.push_back(static_cast<char>(byte));
    }
    return bytes;
}

inline FuzzTokenState fuzzTokenDecode(const uint8_t* data, size_t size)
{
    constexpr size_t MAX_SLOTS = 4;
    FuzzTokenState state;
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 17);
    std::istringstream slots{std::string(parts[0])};
    for (std::string line; state.slots.size() < MAX_SLOTS && std::getline(slots, line);) {
        std::istringstream fields(line);
        int present = 0;
        int initialized = 0;
        FuzzTokenSlot slot;
        if (!(fields >> present >> initialized >> slot.label >> slot.serial)) continue;
        slot.present = present != 0;
        slot.initialized = initialized != 0;
        slot.label.resize(std::min<size_t>(slot.label.size(), 32));
        slot.serial.resize(std::min<size_t>(slot.serial.size(), 16));
        state.slots.push_back(slot);
    }
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const size_t end = part.find('\n');
        const std::string head(part.substr(0, end));
        FuzzTokenObject object;
        object.value = end == std::string_view::npos ? std::string() : std::string(part.substr(end + 1));
        std::istringstream fields(head);
        std::string type;
        std::string id;
        if (!(fields >> object.slot >> object.objectClass >> type >> id)) continue;
        if (type != "-") object.certificateType = std::strtoul(type.c_str(), nullptr, 0);
        object.id = fuzzTokenHex(id);
        std::string label;
        if (fields.get() == ' ') {
            // A label may hold any byte but the line end.
            label.assign(std::istreambuf_iterator<char>(fields), std::istreambuf_iterator<char>());
            if (!label.empty() && label != "-") object.label = label;
        }
        state.objects.push_back(std::move(object));
    }
    return state;
}
