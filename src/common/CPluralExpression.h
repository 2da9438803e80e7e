// The plural rule of a message catalogue: the C-like expression of the "plural=" field of
// the catalogue header (for example "n==1 ? 0 : n%10>=2 && n%10<=4 ? 1 : 2"), parsed once
// when the catalogue is loaded and evaluated for each plural lookup. The text comes from a
// file: parsing is bounded in depth and size, and evaluation cannot fault (division by
// zero answers 0). Used under the catalogue lock; an instance is a plain value.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

class CPluralExpression
{
public:
    // The rule "n != 1", used when a catalogue states none or an unreadable one.
    CPluralExpression();

    // Replaces the rule; false (rule unchanged) when the text is not a valid expression.
    bool parse(std::string_view text);
    unsigned long evaluate(unsigned long n) const;

    static constexpr unsigned int MAX_DEPTH = 200;
    static constexpr size_t MAX_LENGTH = 1024;

private:
    enum Op : uint8_t { N, NUM, NOT, MUL, DIV, MOD, ADD, SUB, LT, GT, LE, GE, EQ, NE, AND, OR, COND };
    struct Node {
        Op op;
        unsigned long value;
        int a, b, c;  // operand node indices
    };
    std::vector<Node> m_nodes;
    int m_root = -1;

    class Parser;
    unsigned long eval(int node, unsigned long n, unsigned int depth) const;
};
